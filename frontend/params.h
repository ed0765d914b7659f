#pragma once
// The command line: option table and its reading into the request's map.
// Errors are return values: a rejected command line gives false and the
// message to print; nothing here throws.
#include <getopt.h>

#include <string>

#include "engine/param_map.h"

enum commands { sign, verify };

// Eleven entries and the terminator; an option is known by its index only.
extern const struct option long_options[];

// Fills `params` from the command line and decides `command`. On false,
// `message` holds what to print (an error or the version banner) and
// `params` may be partly filled. Reads getopt's process-wide state, so it
// runs once per process.
bool read_params(int argc, char** argv, ParamMap& params, commands& command, std::string& message);
