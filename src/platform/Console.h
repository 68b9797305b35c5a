// The standard output and error the program writes its lines to.
#pragma once

namespace kq::platform {

// Makes standard output and error carry the same bytes as on Linux: UTF-8
// text whose lines end in "\n", so that scripts reading a pipe or a file
// get one form on both systems. On Windows the console's output code page
// becomes UTF-8 and both streams are switched to binary mode (the C
// runtime would otherwise turn "\n" into "\r\n"); nothing on Linux. Called
// once, from main, before anything is written.
void UseUtf8Output();

}  // namespace kq::platform
