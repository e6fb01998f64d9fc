// Writes a synthetic machine for the scan benchmark and the discover CPU measurement.
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "bench/synthetic_machine.h"

int main(int argc, char** argv) {
  CLI::App cli{"Writes a synthetic machine (system root with user profiles) for the scan benchmark."};
  bench::MachineOptions options;
  std::string root;
  cli.add_option("--root", root, "Folder to write the machine into (missing or empty)")->required();
  cli.add_option("--seed", options.seed, "Seed");
  cli.add_option("--profiles", options.profiles, "Number of user profiles")->check(CLI::Range(1, 1000));
  cli.add_option("--entries", options.entries, "Target number of files and folders")->check(CLI::Range(1000, 50000000));
  cli.add_option("--first-user", options.firstUser, "Account name of the first profile");
  CLI11_PARSE(cli, argc, argv);
  root = std::filesystem::absolute(root).lexically_normal().string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();

  if (bench::MachineMatches(root, options)) {
    std::cout << "reused " << root << "\n";
    return 0;
  }
  auto made = bench::GenerateMachine(root, options);
  if (!made.ok()) {
    std::cerr << "error: " << made.error().Text() << "\n";
    return 1;
  }
  std::cout << "wrote " << made->entries() << " entries (" << made->files << " files, " << made->folders
            << " folders) for";
  for (const auto& u : made->users) std::cout << " " << u;
  std::cout << " in " << root << "\n";
  return 0;
}
