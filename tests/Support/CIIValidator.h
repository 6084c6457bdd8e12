// The official EN 16931 / XRechnung rules (validate-cii beside the repository) over many
// files at once: one batch per rule set, so that the rules' JVMs start once per batch
// instead of three times per file.
#pragma once

#include "Support/ProcessSupport.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ledra::testing {

inline std::string ciiValidatorPath() { return std::string(LEDRA_SOURCE_DIR) + "/../shared/validators/validate-cii"; }

// Each file's report: status 0 when it is schema-valid and no fatal rule fails, else
// 1; output: its summary line and the lines of its failures. A file without a summary
// (the validator could not run) has status 2 and the batch's whole output.
// `xrechnung`: the file is checked with the XRechnung rules too.
inline std::map<std::filesystem::path, ProcessResult>
validateCII(const std::vector<std::pair<std::filesystem::path, bool>>& files) {
    std::map<std::filesystem::path, ProcessResult> reports;
    for (const bool xrechnung : {false, true}) {
        std::string command = shellQuoted(ciiValidatorPath()) + " --batch" + (xrechnung ? " --xrechnung" : "");
        std::vector<std::filesystem::path> batch;
        for (const auto& [file, withXRechnung] : files) {
            if (withXRechnung != xrechnung) continue;
            batch.push_back(file);
            command += " " + shellQuoted(file.string());
        }
        if (batch.empty()) continue;
        const ProcessResult run = runShell(command);
        for (const auto& file : batch) {
            ProcessResult report{.status = 2, .output = run.output};
            const std::string failure = file.string() + ": ";
            const std::string summary = "validate-cii: " + file.string() + (xrechnung ? " (EN 16931 + XRechnung)" : "")
                                        + ": schema=";
            std::string lines;
            std::size_t start = 0;
            while (start < run.output.size()) {
                std::size_t end = run.output.find('\n', start);
                if (end == std::string::npos) end = run.output.size();
                const std::string line = run.output.substr(start, end - start);
                start = end + 1;
                if (line.rfind(failure, 0) == 0) {
                    lines += line + "\n";
                } else if (line.rfind(summary, 0) == 0) {
                    lines += line + "\n";
                    const bool passed = line.find(": schema=ok fatal=0 ") != std::string::npos;
                    report = {.status = passed ? 0 : 1, .output = lines};
                }
            }
            reports[file] = report;
        }
    }
    return reports;
}

} // namespace ledra::testing
