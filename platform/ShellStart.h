// Starting another program without a shell and without waiting for it.
#pragma once

#include <string>
#include <vector>

// Starts the executable at `path` (absolute, or found on PATH when it holds no "/") with
// `args` as its arguments, in the current directory and environment. It is not waited
// on; it is reaped when it ends, so it never lingers as a zombie. Only descriptors 0-2
// are passed on. True when the program was started; failures are not reported further.
bool ShellStart(const std::string& path, const std::vector<std::string>& args = {});

// The directory of the running executable (no trailing "/"); empty when unknown.
std::string ExecutableDir();
