// Text meant to be read on a standard stream: the program's text is UTF-8, which a Windows
// console would show in its code page, so there it goes out as the characters themselves.
#pragma once

#include <cstdio>
#include <string>

// Writes the UTF-8 text to the stream and flushes it: to a Windows console as UTF-16
// characters, to anything else (terminal, pipe, file) as the bytes unchanged. A UTF-8
// sequence that one call leaves unfinished is completed by the next. False when not all of
// it went out.
bool writeText(std::FILE* stream, const std::string& text);

// A windowed program started from a console has no standard streams of its own, so what it
// answers on the command line would go nowhere: streams without a handle are opened on the
// console of the program that started it, where there is one. Streams that exist (a pipe, a
// file) stay as they are, and elsewhere than Windows nothing changes.
void answerOnStartingConsole();
