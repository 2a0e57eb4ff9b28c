#pragma once

// Printing the HTML transcript to PDF through a Chromium-family browser already installed on the
// computer, run headless with a fresh profile for every attempt. A long transcript is printed in pieces
// (see transcript_pieces.h) that are joined into one PDF.

#include "exporter/transcript_pieces.h"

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

using PrintStatus = std::function<void(const QString&)>;

// Prints the HTML file to the PDF path (replacing an existing PDF). Throws qb::Error with the message the
// export shows: no browser, or every attempt failed (with one line per attempt). A transcript printed in
// pieces reports "Printing PDF... 2 of 5" to status before each piece; the pieces live in a hidden
// folder beside the PDF until they are joined, and are removed on every way out, cancellation included.
void html_to_pdf(const QString& html_path, const QString& pdf_path, const PrintStatus& status = {});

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
    TranscriptPieceLimits pieces; // how much of a transcript one browser run prints
};

// How a print went: the number of browser runs it took to succeed, one per piece, and the page count of
// each piece when there was more than one.
struct PdfPrintResult {
    int pieces = 0;
    std::vector<int> piece_pages;
};

PdfPrintResult _html_to_pdf_with(const QString& html_path, const QString& pdf_path,
                                 const std::vector<BrowserCandidate>& browsers,
                                 const PdfAttemptLimits& limits = {}, const PrintStatus& status = {});

} // namespace qb
