// The `serve` subcommand of lumiotoken: runs lumiotoken-serve, which lies
// beside the lumiotoken program, with the arguments after `serve`.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>

namespace lt::service {

void AddServeCommand(CLI::App *app, std::function<int()> *run);

}  // namespace lt::service
