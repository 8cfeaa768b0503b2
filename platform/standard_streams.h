// The standard streams as a filter reads and writes pictures through them: raw bytes, and
// whether a stream is a terminal, on every system alike.
#pragma once

#include <cstdio>

// Puts standard input and standard output into binary mode, where the C runtime would
// otherwise turn line ends (Windows); nothing to do elsewhere.
void useBinaryStandardStreams();

// True when the stream is open on a terminal (a console on Windows).
bool isTerminal(std::FILE* stream);
