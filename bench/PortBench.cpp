// `tovra-port --json` with the scan's sources chosen on the command line, so the benchmark can time the tool
// path and the native path of the same report code on the same machine. Not installed; the tool itself has
// no such switch.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Tool.h"
#include "tovra/PortScanner.h"
#include "tovra/ScanSources.h"

int main(int argc, char** argv) {
    using namespace tovra;
    const std::string_view source = argc > 1 ? argv[1] : "";
    if (argc != 2 || (source != "tools" && source != "native")) {
        std::fputs("usage: tovra-port-bench tools|native\n", stderr);
        return 64;
    }
    auto environment = Tool::realEnvironment("bench");
    const bool tools = source == "tools";
    environment.scan = [tools](const std::vector<ProvenanceReader::Record>& provenance) {
        return PortScanner::scanAll(provenance, tools ? ToolSources::make() : NativeSources::make());
    };
    Tool::Output output;
    const int status = Tool::run({"--json"}, environment, output);
    if (Tool::writeAll(STDOUT_FILENO, output.standardOutput) != 0) return 74;
    if (Tool::writeAll(STDERR_FILENO, output.standardError) != 0) return 74;
    return status;
}
