#include "VantleAgent/VantleAgentCommand.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    return vantle::VantleAgentCommand::runEntry(arguments);
}
