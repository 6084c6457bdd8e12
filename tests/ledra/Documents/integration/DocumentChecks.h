// What every archived or exported invoice PDF must show to outside tools: its number
// on the first page (poppler), qpdf's approval, an embedded factur-x.xml that the CII
// validator accepts, and PDF/A part 3 in its metadata (pikepdf).
#pragma once

#include "Support/ProcessSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ledra::testing {

// `scratch` receives the detached attachments.
inline void expectFacturXPdf(const std::filesystem::path& pdf, const std::string& number,
                             const std::filesystem::path& scratch) {
    SCOPED_TRACE(pdf.string());
    const auto text = runShell("pdftotext -l 1 " + shellQuoted(pdf.string()) + " -");
    EXPECT_NE(text.output.find(number), std::string::npos) << text.output;
    const auto check = runShell("qpdf --check " + shellQuoted(pdf.string()));
    EXPECT_EQ(check.status, 0) << check.output;

    std::filesystem::create_directories(scratch);
    const auto detach =
        runShell("pdfdetach -saveall -o " + shellQuoted(scratch.string()) + " " + shellQuoted(pdf.string()));
    ASSERT_EQ(detach.status, 0) << detach.output;
    ASSERT_TRUE(std::filesystem::exists(scratch / "factur-x.xml"));
    const auto valid = runShell(shellQuoted(std::string(LEDRA_SOURCE_DIR) + "/../shared/validators/validate-cii") + " "
                                + shellQuoted((scratch / "factur-x.xml").string()));
    EXPECT_EQ(valid.status, 0) << valid.output;

    const auto pdfa = runShell("/usr/bin/python3 -c "
                               + shellQuoted("import pikepdf,sys\nwith pikepdf.open(sys.argv[1]) as p:\n"
                                             "    print(p.open_metadata().pdfa_status)")
                               + " " + shellQuoted(pdf.string()));
    EXPECT_EQ(pdfa.output.substr(0, 1), "3") << pdfa.output;
}

} // namespace ledra::testing
