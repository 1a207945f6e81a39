#pragma once

// Writing over part of an open file without moving its stream's position:
// a small record kept current after every event (the resume file's count)
// costs one system call where the system has one for it.

#include <cstdio>
#include <string>

// Writes the bytes over the file's content from `offset` on, and hands them
// to the system before returning (a kill of the program loses none of
// them). The file must be open for writing and not written through its
// stream's buffer. False when they could not all be written.
bool writeInPlace(std::FILE* file, long offset, const std::string& bytes);
