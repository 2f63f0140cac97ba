// capbokeh: runs captures through the plugin, from files or from the built-in scene.
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Refocus.h"
#include "Session.h"
#include "SyntheticScene.h"

// Picks the action for the parsed command and turns the outcome into the exit status: 2 for a
// command line that cannot be understood, 1 for any other exception, else what the chosen action
// returns. The UsageError handler stands first because handlers are tried in order.
int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        capbokeh::Options options = capbokeh::ParseCommandLine(arguments);
        if (options.command == capbokeh::Options::Command::Help) {
            std::cout << capbokeh::UsageText();
            return 0;
        }
        switch (options.command) {
            case capbokeh::Options::Command::ListScenes: std::cout << capbokeh::SceneListText(); return 0;
            case capbokeh::Options::Command::Refocus: return capbokeh::RunRefocus(options, std::cout, std::cerr);
            case capbokeh::Options::Command::Report: return capbokeh::RunReport(options, std::cout);
            // Commands without a case of their own, demo and run among them, go to RunCommand.
            default: return capbokeh::RunCommand(options, std::cout, std::cerr);
        }
    } catch (const capbokeh::UsageError& error) {
        std::cerr << "capbokeh: " << error.what() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "capbokeh: " << error.what() << std::endl;
        return 1;
    }
}
