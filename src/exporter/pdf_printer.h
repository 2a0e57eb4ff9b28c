#pragma once

// Printing the HTML transcript to PDF through a Chromium-family browser already installed on the
// computer, run headless with a fresh profile for every attempt.

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace qb {

// (browser name, executable path)
using BrowserCandidate = std::pair<QString, QString>;

// The installed browsers that can print, in the order they are tried, each executable once.
std::vector<BrowserCandidate> find_browsers();

// Prints the HTML file to the PDF path (replacing an existing PDF). Throws qb::Error with the message the
// export shows: no browser, or every attempt failed (with one line per attempt).
void html_to_pdf(const QString& html_path, const QString& pdf_path);

// The pieces behind the two operations above, open to tests.

// Windows layout: Edge and Chrome under the program-files and local-application-data folders that the
// environment names, looked up through env.
std::vector<BrowserCandidate>
_find_windows_browsers(const std::function<std::optional<QString>(const char*)>& env);

// Other systems: chromium, google-chrome and microsoft-edge (and their usual variants) on the search
// path, then their usual installation folders under opt_root.
std::vector<BrowserCandidate> _find_unix_browsers(const QString& search_path, const QString& opt_root);

struct PdfAttemptLimits {
    std::chrono::milliseconds run_timeout{120000}; // one browser run
    int polls = 20;                                // checks for the finished PDF after the run
    std::chrono::milliseconds poll_interval{250};
};

void _html_to_pdf_with(const QString& html_path, const QString& pdf_path,
                       const std::vector<BrowserCandidate>& browsers, const PdfAttemptLimits& limits = {});

} // namespace qb
