// The console the program writes its lines to.
#pragma once

namespace kq::platform {

// Makes the console show the program's UTF-8 output as it is meant
// (Windows: the console's output code page becomes UTF-8; nothing on Linux,
// whose terminals take UTF-8). Called once, from main.
void UseUtf8Console();

}  // namespace kq::platform
