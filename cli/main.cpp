// tovra-port: prints which processes listen on TCP ports, as one JSON document.
#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "Tool.h"

int main(int argc, char** argv) {
    using namespace tovra;
    Tool::Output output;
    int status = Tool::success;
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
        status = Tool::run(arguments, output);
    } catch (const std::exception& error) {
        // Only running out of memory gets here; say so instead of aborting.
        output = {{}, std::string("tovra-port: ") + error.what() + "\n"};
        status = Tool::encodingFailed;
    }
    if (!output.standardOutput.empty()) {
        if (const int error = Tool::writeAll(STDOUT_FILENO, output.standardOutput); error != 0) {
            // A report that did not reach its reader is not a success.
            Tool::writeAll(STDERR_FILENO,
                           "tovra-port: could not write the output: " + std::system_category().message(error) + "\n");
            return Tool::outputFailed;
        }
    }
    if (!output.standardError.empty()) Tool::writeAll(STDERR_FILENO, output.standardError);
    return status;
}
