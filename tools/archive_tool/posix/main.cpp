// janken-archive's entry point on POSIX: arguments are UTF-8 already.
#include <string>
#include <vector>

#include "commands.hpp"

int main(int argc, char** argv) {
  return tool::Run(std::vector<std::string>(argv + 1, argv + argc));
}
