#pragma once

// Windows only: the errno value that tells the operator's console what a
// failed file call's system error means (a full disk or quota ENOSPC, a
// file another program holds open EBUSY, a directory EISDIR, ...). `path`,
// when not empty, tells a directory or a held file from a refused
// permission.

#include <windows.h>

#include <string>

int errnoOfWindowsError(DWORD error, const std::string& path);
