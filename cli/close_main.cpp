// tovra-close: closes what listens on the given TCP ports and says whether each port is free.
#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "Close.h"
#include "Tool.h"

int main(int argc, char** argv) {
    using namespace tovra;
    Close::Output output;
    int status = Close::allFree;
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
        status = Close::run(arguments, output);
    } catch (const std::exception& error) {
        // Only running out of memory gets here; say so instead of aborting.
        output = {{}, std::string("tovra-close: ") + error.what() + "\n"};
        status = Close::stillHeld;
    }
    if (!output.standardOutput.empty()) {
        if (const int error = Tool::writeAll(STDOUT_FILENO, output.standardOutput); error != 0) {
            Tool::writeAll(STDERR_FILENO,
                           "tovra-close: could not write the output: " + std::system_category().message(error) + "\n");
            return Close::outputFailed;
        }
    }
    if (!output.standardError.empty()) Tool::writeAll(STDERR_FILENO, output.standardError);
    return status;
}
