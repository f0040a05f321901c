// lumiotoken-serve: the program behind `lumiotoken serve`. Kept apart from
// the lumiotoken command so that the command's other work never loads the
// HTTP server and its libraries.
#include <iostream>

#include "service/serve_options.h"
#include "service/server.h"
#include "tools/refuse_empty.h"
#include "tools/util.h"

// The TA's version property (shell/entry.cpp): the tools are released with it.
extern "C" const char ta_version[];

int main(int argc, char **argv) {
  CLI::App app{
      "lumiotoken serve - verify tokens over HTTP: POST /challenge, POST /verify, GET /healthz"};
  app.name("lumiotoken serve");
  app.footer(
      "Exit status: 0 stopped by SIGINT or SIGTERM; 1 cannot listen or serve; 2 a usage error.\n"
      "docs/service.md describes the endpoints, the nonce lifecycle and running several "
      "instances with Redis.");
  lt::service::ServeOptions o;
  o.verifier_build = std::string("lumiotoken serve ") + ta_version;
  std::string maxAge;
  lt::service::AddServeOptions(&app, &o, &maxAge);
  lt::RefuseEmptyValues(&app);
  // Messages in the voice of the lumiotoken command's.
  const auto usage = [](const std::string &text) {
    std::cerr << "lumiotoken serve: " << text << "; see lumiotoken serve --help\n";
    return lt::kExitUsage;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::string text = e.what();
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
      text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return usage(text);
  }
  try {
    lt::service::ParseMaxAge(maxAge, &o);
    return lt::service::Serve(o);
  } catch (const lt::UsageError &e) {
    return usage(e.what());
  } catch (const std::exception &e) {
    std::cerr << "lumiotoken serve: " << e.what() << "\n";
    return lt::kExitFailure;
  }
}
