// The standard output and error the program writes its lines to.
#pragma once

namespace kq::platform {

// A windowed Windows program has no console of its own: started from a
// console (cmd.exe, PowerShell), its standard output and error lead nowhere
// unless they were redirected. This makes those that lead nowhere write to
// the console of the program that started it, if it has one, so that
// --headless, --help and the error lines are seen there; redirected ones
// are kept. Started from Explorer or as a service there is no such console,
// and nothing changes. Nothing on Linux, nor for a console program. Called
// once, from main, before UseUtf8Output.
void UseParentConsole();

// Makes standard output and error carry the same bytes as on Linux: UTF-8
// text whose lines end in "\n", so that scripts reading a pipe or a file
// get one form on both systems. On Windows the console's output code page
// becomes UTF-8 and both streams are switched to binary mode (the C
// runtime would otherwise turn "\n" into "\r\n"); nothing on Linux. Called
// once, from main, before anything is written.
void UseUtf8Output();

}  // namespace kq::platform
