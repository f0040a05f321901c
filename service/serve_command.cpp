#include "service/serve_command.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace lt::service {

void AddServeCommand(CLI::App *app, std::function<int()> *run) {
  CLI::App *serve = app->add_subcommand(
      "serve",
      "Verify tokens over HTTP: POST /challenge, POST /verify, GET /healthz (`lumiotoken serve "
      "--help` for its options)");
  // Everything after `serve`, --help included, is lumiotoken-serve's.
  serve->set_help_flag();
  serve->allow_extras();
  serve->prefix_command();
  serve->callback([serve, run] {
    std::vector<std::string> args = serve->remaining();
    *run = [args] {
      std::error_code ec;
      const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
      const std::string exe = (self.parent_path() / "lumiotoken-serve").string();
      std::vector<char *> argv;
      std::string name = "lumiotoken serve";
      argv.push_back(name.data());
      std::vector<std::string> copy = args;
      for (std::string &a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::cout.flush();
      execv(exe.c_str(), argv.data());
      std::cerr << "lumiotoken serve: cannot run " << exe << ": " << strerror(errno) << "\n";
      return 1;
    };
  });
}

}  // namespace lt::service
