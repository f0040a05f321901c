// A check every command line of the lumiotoken programs holds (lumiotoken
// and lumiotoken-serve).
#pragma once
#include <CLI/CLI.hpp>
#include <string>

namespace lt {

// An option that takes a value refuses an empty one: an unset shell variable
// must not switch a check off. Held for every option of every command.
inline void RefuseEmptyValues(CLI::App *app) {
  const CLI::Validator nonEmpty(
      [](std::string &value) {
        return value.empty() ? std::string("an empty value (give one, or leave the option out)")
                             : std::string();
      },
      "", "NONEMPTY");
  for (CLI::Option *o : app->get_options())
    if (o->get_type_size() != 0) o->check(nonEmpty);
  for (CLI::App *sub : app->get_subcommands({})) RefuseEmptyValues(sub);
}

}  // namespace lt
