// The options of `lumiotoken serve`, as lumiotoken-serve parses them.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "service/server.h"

namespace lt::service {

// The options onto o; *max_age takes --max-age as given (ParseMaxAge reads it).
void AddServeOptions(CLI::App *app, ServeOptions *o, std::string *max_age);
// --max-age into o (UsageError when it is not a number of seconds).
void ParseMaxAge(const std::string &max_age, ServeOptions *o);

}  // namespace lt::service
