// A stand-in for the four libimobiledevice tools (idevice_id, ideviceinfo, idevicepair, idevicebackup2),
// chosen by the name it is started under. It reproduces what the real tools print, on which channel,
// with which exit codes, and what "backup" leaves on disk over time, for the 1.3.0, 1.4.0 and newest
// builds. Standard output is a C stdio stream like the real tools', so it is block-buffered when it
// goes to a file and only progress output flushes it.
//
// The phone, the service and the user's answers are described by the JSON file named in QB_FAKE_PHONE
// (see tests/support/fake_device.h); changes the tools make (trust, encryption) are written back to it.
// Every call is appended as one JSON line to the file named by its "calls" key.
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Set by the signal handler and polled by `nap` and the backup loops. It is `volatile
// sig_atomic_t` so the handler's write is seen by the main flow.
volatile std::sig_atomic_t stop_requested = 0;
// Set from the phone file's version in `main`, after the handlers are installed, so a signal that
// arrives before the file is read uses the default `true`.
bool old_format = true; // 1.3.0 / 1.4.0 print styles

// Only sets the flag and, in the old print style, writes with `write(2)`, which is
// async-signal-safe. It never ends the process; the backup loops notice the flag and abort
// themselves.
void on_signal(int) {
    stop_requested = 1;
    if (old_format) {
        const char text[] = "Exiting...\n";
        (void)!::write(STDERR_FILENO, text, sizeof(text) - 1);
    }
}

// The parsed phone file and where it came from. Each step that changes trust, pairing counts or
// encryption calls `save` right away, so later tool runs and `FakeDevice::reload` see the change.
struct Phone {
    std::string path;
    json data;

    void save() const {
        // The temporary stream is destroyed, and so flushed and closed, at the end of its
        // statement, before the rename. Renaming over the old file means a reader sees either the
        // old or the new content, never a half-written file.
        const std::string temporary = path + ".tmp";
        std::ofstream(temporary) << data.dump(2);
        fs::rename(temporary, path);
    }
};

// A phone file without "version" behaves as 1.3.0.
std::string version_of(const Phone& phone) {
    return phone.data.value("version", "1.3.0");
}
// Any version other than exactly "1.3.0" counts, so "1.4.0", "master" and any unknown string all
// take the newer behaviour.
bool at_least_140(const Phone& phone) {
    return version_of(phone) != "1.3.0";
}
bool master(const Phone& phone) {
    return version_of(phone) == "master";
}

// With "service" false, every lookup fails as if nothing were attached. `operator[]` on a missing
// "devices" key inserts a null entry, which iterates as an empty list.
json* find_device(Phone& phone, const std::string& udid) {
    if (!phone.data.value("service", true)) {
        return nullptr;
    }
    for (json& device : phone.data["devices"]) {
        if (device.value("udid", "") == udid) {
            return &device;
        }
    }
    return nullptr;
}

// Stores the variable under its own name in `out`, null when unset, so the call log tells an unset
// variable from an empty one. Unset and empty both return "".
std::string env_or_null(const char* name, json& out) {
    const char* value = std::getenv(name);
    out[name] = value != nullptr ? json(value) : json(nullptr);
    return value != nullptr ? value : "";
}

// Without a "calls" path nothing is logged, and the tool still runs normally.
void record_call(const Phone& phone, const std::string& tool, const std::vector<std::string>& args,
                 const json& extra = json::object()) {
    const std::string calls = phone.data.value("calls", "");
    if (calls.empty()) {
        return;
    }
    json line;
    line["tool"] = tool;
    line["args"] = args;
    json env = json::object();
    env_or_null("BACKUP_PASSWORD", env);
    env_or_null("BACKUP_PASSWORD_NEW", env);
    line["env"] = env;
    // The real tools must never be left waiting for input: the application gives them the null device.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char byte = 0;
    const bool readable = ::poll(&input, 1, 0) == 1;
    line["stdin"] = readable && ::read(STDIN_FILENO, &byte, 1) == 0 ? "null" : "open";
    line["cwd"] = fs::current_path().string();
    line["pid"] = static_cast<long long>(::getpid());
    // `update` lets the extra keys (for example "event" and "sent_request") overwrite or add to
    // the standard fields.
    line.update(extra);
    // The file is reopened in append mode for each call, one JSON object per line, so several tool
    // processes can share one log.
    std::ofstream(calls, std::ios::app) << line.dump() << "\n";
}

// Sleeps in small steps; returns early (true) when a stop signal arrived and `interruptible`.
bool nap(long long ms, bool interruptible = true) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (interruptible && stop_requested) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Never checks `stop_requested`. In idevicebackup2, where SIGINT, SIGTERM and SIGQUIT only set the
// flag, those signals do not end a hang; in the other tools their default action does.
[[noreturn]] void hang_forever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// Compared against the tool name without ".exe", so one "hang" entry covers both spellings.
bool hangs(const Phone& phone, const std::string& tool) {
    for (const json& name : phone.data.value("hang", json::array())) {
        if (name.get<std::string>() == tool) {
            return true;
        }
    }
    return false;
}

// Prints to stdout in 1.3.0 and to stderr from 1.4.0 on.
void usage_channel_print(const Phone& phone, const std::string& text) {
    std::fputs(text.c_str(), at_least_140(phone) ? stderr : stdout);
}

// A zero code with empty text means the handshake succeeded.
struct Handshake {
    int code = 0;
    const char* text = "";
};

// What the lockdown handshake answers for the device's trust state. A phone without a pairing record
// for this computer treats the handshake as a pairing attempt and puts up its Trust dialog.
Handshake handshake(Phone& phone, json& device) {
    // A missing "trust" counts as trusted. "no_record" turns into "pending" and is saved, so the
    // first handshake shows the dialog and later ones keep reporting pending without further
    // change. Any state not listed, such as "forgotten", answers -21.
    const std::string trust = device.value("trust", "trusted");
    if (trust == "trusted") {
        return {};
    }
    if (trust == "no_record") {
        device["trust"] = "pending";
        phone.save();
        return {-19, "Pairing dialog response pending"};
    }
    if (trust == "pending") {
        return {-19, "Pairing dialog response pending"};
    }
    if (trust == "denied") {
        return {-18, "User denied pairing"};
    }
    if (trust == "locked") {
        return {-17, "Password protected"};
    }
    return {-21, "Invalid HostID"};
}

// Only the exact argument list `-l` is accepted. With the service off it returns -1, which the
// process reports as exit status 255.
int idevice_id(Phone& phone, const std::vector<std::string>& args) {
    if (args != std::vector<std::string>{"-l"}) {
        std::fputs("idevice_id: this fake only knows -l\nUsage: idevice_id [OPTIONS] [UDID]\n", stderr);
        return 1;
    }
    if (!phone.data.value("service", true)) {
        std::fputs("ERROR: Unable to retrieve device list!\n", stderr);
        return -1;
    }
    // Lists every device in the file whatever its trust state, one UDID per line.
    for (const json& device : phone.data["devices"]) {
        std::printf("%s\n", device.value("udid", "").c_str());
    }
    return 0;
}

// `-u`, `-q` and `-k` each take the next argument, and a repeated flag overwrites the earlier
// value. A flag in last position, or any other word, falls into the error branch with exit code 2.
int ideviceinfo(Phone& phone, const std::vector<std::string>& args) {
    std::string udid, domain, key;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if ((arg == "-u" || arg == "-q" || arg == "-k") && i + 1 < args.size()) {
            (arg == "-u" ? udid : arg == "-q" ? domain : key) = args[++i];
        } else {
            std::fprintf(stderr, "ERROR: unexpected argument %s\nUsage: ideviceinfo [OPTIONS]\n",
                         arg.c_str());
            return 2;
        }
    }
    // The domain is optional; UDID and key are required.
    if (udid.empty() || key.empty()) {
        std::fputs("Usage: ideviceinfo [OPTIONS]\n", stderr);
        return 2;
    }
    json* device = find_device(phone, udid);
    if (device == nullptr) {
        // The not-found message follows the usage channel: stdout in 1.3.0, stderr from 1.4.0.
        usage_channel_print(phone, "ERROR: Device " + udid + " not found!\n");
        return -1;
    }
    // A plain info query can already move "no_record" to "pending", the same as the real handshake
    // putting up the Trust dialog.
    const Handshake shake = handshake(phone, *device);
    if (shake.code != 0) {
        std::fprintf(stderr, "ERROR: Could not connect to lockdownd: %s (%d)\n", shake.text, shake.code);
        return -1;
    }
    // Without `-q` the key is looked up in "values", with `-q` in `domains[domain]`. A missing map
    // becomes an empty object, so the lookup below just finds nothing.
    const json values = domain.empty()
                            ? device->value("values", json::object())
                            : device->value("domains", json::object()).value(domain, json::object());
    if (values.contains(key)) {
        const json& value = values[key];
        // Strings print without quotes; any other JSON value prints as its JSON text, for example
        // 5 as `5` and true as `true`.
        std::printf("%s\n", value.is_string() ? value.get<std::string>().c_str() : value.dump().c_str());
    }
    return 0; // a missing value prints nothing and still succeeds
}

// Only the exact shape `-u UDID COMMAND` with one of the three commands is accepted.
int idevicepair(Phone& phone, const std::vector<std::string>& args) {
    if (args.size() != 3 || args[0] != "-u" ||
        (args[2] != "validate" && args[2] != "pair" && args[2] != "unpair")) {
        usage_channel_print(phone,
                            "ERROR: You need to specify a COMMAND!\nUsage: idevicepair [OPTIONS] COMMAND\n");
        return 1;
    }
    const std::string& udid = args[1];
    const std::string& command = args[2];
    json* device = find_device(phone, udid);
    if (device == nullptr) {
        // Unlike ideviceinfo, a missing device here is reported on stdout with exit code 1.
        std::printf("No device found with udid %s.\n", udid.c_str());
        return 1;
    }
    json& d = *device;
    // Maps a trust state to the message and exit code the tool prints. Only "trusted" returns 0;
    // every other state prints an error and returns 1.
    auto answer = [&](const std::string& trust) -> int {
        if (trust == "trusted") {
            std::printf("SUCCESS: %s device %s\n",
                        command == "validate" ? "Validated pairing with" : "Paired with", udid.c_str());
            return 0;
        }
        if (trust == "pending") {
            std::printf(
                "ERROR: Please accept the trust dialog on the screen of device %s, then attempt to pair "
                "again.\n",
                udid.c_str());
        } else if (trust == "denied") {
            std::printf("ERROR: Device %s said that the user denied the trust dialog.\n", udid.c_str());
        } else if (trust == "locked") {
            std::printf(
                "ERROR: Could not validate with device %s because a passcode is set. Please enter the "
                "passcode on the device and retry.\n",
                udid.c_str());
        } else {
            std::printf("ERROR: Device %s is not paired with this host\n", udid.c_str());
        }
        return 1;
    };
    const std::string trust = d.value("trust", "trusted");
    // Unpairing works only from "trusted" and leaves "no_record", so the next handshake or
    // validate brings the dialog up again.
    if (command == "unpair") {
        if (trust == "trusted") {
            d["trust"] = "no_record";
            phone.save();
            std::printf("SUCCESS: Unpaired with device %s\n", udid.c_str());
            return 0;
        }
        std::printf("ERROR: Device %s is not paired with this host\n", udid.c_str());
        return 1;
    }
    if (command == "validate") {
        // Validating from any other state only reports it and changes nothing.
        if (trust == "no_record") {
            // Validating without a record starts pairing: the Trust dialog appears.
            d["trust"] = "pending";
            phone.save();
            return answer("pending");
        }
        return answer(trust);
    }
    // Reached only for `pair`. A "forgotten" device pairs at once without a dialog, the same as an
    // already trusted one.
    if (trust == "trusted" || trust == "forgotten") {
        d["trust"] = "trusted";
        phone.save();
        return answer("trusted");
    }
    // pair: the phone shows its dialog (again) and the user does what the test said.
    const int calls = d.value("pair_calls", 0) + 1;
    d["pair_calls"] = calls;
    const std::string action = d.value("on_pair", "trust");
    std::string now = "pending";
    if (action == "trust" && calls > d.value("trust_after_pairs", 0)) {
        now = "trusted";
    } else if (action == "deny") {
        now = "denied";
    } else if (action == "locked") {
        now = "locked";
    }
    d["trust"] = now;
    phone.save();
    return answer(now);
}

// ---- idevicebackup2 ----

std::string plist_xml(const std::vector<std::pair<std::string, std::string>>& strings) {
    // Builds a property list dict of string entries. Keys and values are inserted as given, with
    // no XML escaping.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
        "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : strings) {
        xml += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
    }
    return xml + "</dict>\n</plist>\n";
}

// Creates missing parent folders and replaces any existing content.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string size_text(double bytes) {
    char buffer[32];
    if (bytes < 1000) {
        std::snprintf(buffer, sizeof(buffer), "%d Bytes", static_cast<int>(bytes));
        return buffer;
    }
    const char* units[] = {"KB", "MB", "GB", "TB"};
    int unit = 0;
    bytes /= 1000;
    while (bytes >= 1000 && unit < 3) {
        bytes /= 1000;
        ++unit;
    }
    std::snprintf(buffer, sizeof(buffer), "%.1f %s", bytes, units[unit]);
    return buffer;
}

// The progress display of the build being imitated.
class Display {
public:
    // `newest` picks the multi-line block redrawn in place (the "master" builds); otherwise
    // progress is printed line by line as the older builds do.
    explicit Display(bool newest) : newest_(newest) {}

    // One data block of the current file (or batch) arrived.
    void block(double overall, const std::string& file, double done, double total) {
        // The newest style only stores the values and redraws. A zero `total` counts as a finished
        // file (100 %).
        if (newest_) {
            overall_ = overall;
            label_ = "Receiving";
            file_ = file;
            file_percent_ = total > 0 ? done * 100.0 / total : 100.0;
            sizes_ = size_text(done) + " / " + size_text(total);
            status_ = "Receiving files";
            redraw();
            return;
        }
        // Old style: each block rewrites one line after a carriage return. The line is closed with
        // a newline at 100 % so the next output starts on a fresh line. The flush here is what
        // pushes the block-buffered stdout out while the backup is still running.
        const double percent = total > 0 ? done * 100.0 / total : 100.0;
        std::printf("\r[%s] %3.0f%% (%s/%s)     ", bar50(percent).c_str(), percent, size_text(done).c_str(),
                    size_text(total).c_str());
        if (percent >= 100) {
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    // Old builds print a "Receiving files" header at each batch start; the newest style prints
    // nothing here.
    void batch_start() {
        if (!newest_) {
            std::printf("Receiving files\n");
        }
    }
    // The overall line the old builds print after each handled phone message.
    void overall(double percent) {
        overall_ = percent;
        if (newest_) {
            redraw();
            return;
        }
        // Each overall update is its own finished line, unlike the per-block line that is
        // rewritten in place.
        std::printf("\r[%s] %3.0f%% Finished\n", bar50(percent).c_str(), percent);
        std::fflush(stdout);
    }
    // Old style prints the text on its own line, then the overall bar at `percent`.
    void status(const std::string& text, double percent) {
        if (newest_) {
            overall_ = percent;
            status_ = text;
            redraw();
            return;
        }
        std::printf("%s\n", text.c_str());
        overall(percent);
    }
    // Lines printed directly, outside the block.
    void line(const std::string& text) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    // The newest builds draw the block once more, forced to 100 %, when the message loop ends.
    void finish() {
        // Does nothing unless the block has been drawn at least once, so a run that aborts before
        // any progress prints no block.
        if (newest_ && drawn_) {
            overall_ = 100;
            redraw();
            std::printf("\n");
            std::fflush(stdout);
        }
    }

private:
    // Cell `i` is filled while `i < percent / 2`, so 50 % fills 25 of the 50 cells and 100 % fills
    // all of them.
    static std::string bar50(double percent) {
        std::string bar;
        for (int i = 0; i < 50; ++i) {
            bar += i < percent / 2 ? '=' : ' ';
        }
        return bar;
    }
    void redraw() {
        // The first redraw reserves three lines and saves the cursor. Every redraw restores it,
        // moves up three lines, clears and rewrites the four lines, and saves the cursor again
        // after the Status text.
        if (!drawn_) {
            std::printf("\n\n\n\x1b[s");
            drawn_ = true;
        }
        std::string top;
        for (int i = 0; i < 30; ++i) {
            // 30 cells at 0.3 cells per percent: 50 % gives 15 '#' cells.
            top += i < static_cast<int>(overall_ * 0.3) ? '#' : '.';
        }
        std::string bar;
        const int position = static_cast<int>(file_percent_ * 0.3);
        for (int i = 0; i < 30; ++i) {
            // At 40 % the position is 12: cells 0–11 are '=', cell 12 is '>', the rest are blank.
            // From 100 % on every cell is '='.
            bar += file_percent_ >= 100 ? '=' : i < position ? '=' : i == position ? '>' : ' ';
        }
        char label[16];
        // Pads the label to 10 columns so the file name lines up under the bars.
        std::snprintf(label, sizeof(label), "%-10s", label_.c_str());
        std::printf("\x1b[u\x1b[1A\x1b[1A\x1b[1A"
                    "\x1b[2K\rBackup     [%s] %3.0f%%\n"
                    "\x1b[2K\r%s %s\n"
                    "\x1b[2K\r           [%s] %5.1f%%   %s     \n"
                    "\x1b[2K\rStatus     %s\x1b[s",
                    top.c_str(), overall_, label, file_.c_str(), bar.c_str(), file_percent_, sizes_.c_str(),
                    status_.c_str());
        std::fflush(stdout);
    }

    bool newest_;
    bool drawn_ = false;
    double overall_ = 0;
    std::string label_;
    std::string file_;
    double file_percent_ = 0;
    std::string sizes_;
    std::string status_;
};

// `relative` is the path below the template root, for example a subfolder and its file; `bytes` is
// the whole file content.
struct Payload {
    fs::path relative; // "xx/<file id>"
    std::string bytes;
};

// Shared exit for stops and phone cancellations. It closes the block, optionally reports the
// dropped hunk, prints the count and returns -1.
int aborted(Display& display, int received, bool discard) {
    display.finish();
    if (discard) {
        std::printf("\nDiscarding current data hunk.\n");
    }
    std::printf("Received %d files from device.\nBackup Aborted.\n", received);
    return -1;
}

int backup(Phone& phone, json& device, const std::string& udid, const fs::path& destination) {
    // Everything about the run comes from the device's "backup" object. A missing object means
    // scenario "success", no template, no block delay and a 30 s receive wait.
    const json settings = device.value("backup", json::object());
    const std::string scenario = settings.value("scenario", "success");
    const fs::path templ = settings.value("template", "");
    const long long block_delay = settings.value("block_delay_ms", 0LL);
    const long long receive_wait = settings.value("receive_wait_ms", 30000LL);
    const bool newest = master(phone);
    Display display(newest);

    std::printf(
        "Started \"com.apple.mobilebackup2\" service on port 49202.\nNegotiated Protocol Version 2.1\n");
    std::printf("Starting backup...\n");
    // The backup always goes into a folder named after the UDID inside the destination.
    const fs::path target = destination / udid;
    fs::create_directories(target);
    const fs::path info = templ / "Info.plist";
    // Info.plist is written first, copied from the template when it has one, otherwise a minimal
    // dict naming the UDID.
    write_text(target / "Info.plist",
               fs::exists(info) ? read_all(info)
                                : plist_xml({{"Target Identifier", udid}, {"Unique Identifier", udid}}));
    // Encryption is read from the same domain value that `encryption_on` sets, compared as the
    // string "true".
    const bool encrypted = device.value("domains", json::object())
                               .value("com.apple.mobile.backup", json::object())
                               .value("WillEncrypt", "false") == "true";
    std::printf("Backup will be %s.\n", encrypted ? "encrypted" : "unencrypted");
    std::printf("Requesting backup from device...\nFull backup mode.\n");
    // The passcode notice appears only from 1.4.0 and only when the test asks for it.
    if (at_least_140(phone) && settings.value("passcode_prompt", false)) {
        std::printf("*** Waiting for passcode to be entered on the device ***\n");
    }

    // The phone is silent while it waits for the user. The tool only looks at a stop request after
    // each receive wait runs out.
    long long silent = settings.value("start_delay_ms", 0LL);
    // "silent" (-1) waits in `receive_wait` chunks forever. A start delay of 45000 with the
    // default wait naps 30000, then 15000. Because the naps are not interruptible, a stop takes
    // effect only at the end of a chunk, and it aborts with 0 files.
    if (scenario == "silent") {
        silent = -1;
    }
    while (silent != 0) {
        const long long wait = silent < 0 ? receive_wait : std::min(silent, receive_wait);
        nap(wait, false);
        if (stop_requested) {
            return aborted(display, 0, false);
        }
        if (silent > 0) {
            silent -= wait;
        }
    }
    // Checked after the silent wait, so a start delay also applies before this refusal.
    if (scenario == "refuse212") {
        std::printf("ErrorCode 212: The device is not set up yet. (MBErrorDomain/212)\n"
                    "Received 0 files from device.\nBackup Failed (Error Code 212).\n");
        return -212;
    }

    // The payload the phone sends: every stored file of the template backup.
    std::vector<Payload> payload;
    // Only regular files inside subfolders are sent; top-level files such as Info.plist,
    // Status.plist and the manifests are handled separately. Sorting fixes the order across runs.
    // With no template folder the payload is empty.
    if (fs::is_directory(templ)) {
        for (const auto& entry : fs::recursive_directory_iterator(templ)) {
            const fs::path relative = fs::relative(entry.path(), templ);
            if (entry.is_regular_file() && relative.has_parent_path()) {
                payload.push_back({relative, read_all(entry.path())});
            }
        }
        std::sort(payload.begin(), payload.end(),
                  [](const Payload& a, const Payload& b) { return a.relative < b.relative; });
    }
    const fs::path snapshot = target / "Snapshot";
    int received = 0;

    // An early status from the phone, and the staging folder.
    fs::create_directories(snapshot);
    display.batch_start();
    const std::string early = plist_xml({{"SnapshotState", "new"}, {"UUID", "FAKE-UUID"}});
    write_text(target / "Status.plist", early);
    // The early Status.plist goes straight into the target, not into Snapshot, and counts as the
    // first received file.
    display.block(0, "/var/mobile/Library/Status.plist", early.size(), early.size());
    ++received;
    display.overall(0);

    // The failure scenarios fire at the middle file, for example index 5 of 10. With an empty
    // payload the loop never runs, so error105, connection_lost and phone_cancel cannot happen.
    const size_t fail_after = payload.size() / 2;
    for (size_t index = 0; index < payload.size(); ++index) {
        const Payload& file = payload[index];
        // Progress runs from 0 to 96 over the payload, for example 8 files and index 3 give
        // round(36) = 36. `max` keeps the divisor at least 1.
        const double overall =
            std::round(96.0 * static_cast<double>(index) / std::max<size_t>(payload.size(), 1));
        // Fails before the middle file is started, so `received` counts only the files already
        // finished.
        if (scenario == "error105" && index == fail_after) {
            display.finish();
            std::printf(
                "ErrorCode 105: Insufficient free disk space on drive to back up (MBErrorDomain/105)\n"
                "Received %d files from device.\nBackup Failed (Error Code 105).\n",
                received);
            return -105;
        }
        // A new batch header every four files, at index 0, 4, 8 and so on.
        if (index % 4 == 0) {
            display.batch_start();
        }
        const fs::path written = snapshot / file.relative;
        fs::create_directories(written.parent_path());
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        const size_t blocks = 3;
        // The ceiling division splits a file into three blocks: 10 bytes gives step 4 and blocks
        // 0–4, 4–8, 8–10. A 2-byte file gives blocks 0–1, 1–2 and an empty third; an empty file
        // writes three empty blocks.
        const size_t step = (file.bytes.size() + blocks - 1) / blocks;
        for (size_t block = 0; block < blocks; ++block) {
            const size_t from = std::min(block * step, file.bytes.size());
            const size_t to = std::min(from + step, file.bytes.size());
            out.write(file.bytes.data() + from, static_cast<std::streamsize>(to - from));
            // Flushing after each block lets a test watching the disk see the file grow.
            out.flush();
            // Both failures happen after the second block is on disk. connection_lost leaves that
            // partial file in Snapshot; phone_cancel deletes it first.
            if (block == 1 && index == fail_after) {
                if (scenario == "connection_lost") {
                    display.finish();
                    std::printf("ERROR: Could not receive from mobilebackup2 (-4)\n");
                    std::printf("Received %d files from device.\nBackup Aborted.\n", received);
                    return -1;
                }
                if (scenario == "phone_cancel") {
                    out.close();
                    fs::remove(written);
                    std::printf("User has cancelled the backup process on the device.\n");
                    return aborted(display, received, true);
                }
            }
            display.block(overall, "/var/mobile/" + file.relative.filename().string(),
                          static_cast<double>(to), static_cast<double>(file.bytes.size()));
            // The extra `stop_requested` check covers a zero block delay, where `nap` returns
            // without looking at the flag. On a stop only the partial file is removed; finished
            // files stay in Snapshot.
            if (nap(block_delay) || stop_requested) {
                out.close();
                fs::remove(written);
                return aborted(display, received, true);
            }
        }
        ++received;
        // After the last file the overall value reaches 96.
        display.overall(
            std::round(96.0 * static_cast<double>(index + 1) / std::max<size_t>(payload.size(), 1)));
    }

    // The manifests, then everything moved into place.
    for (const char* name : {"Manifest.db", "Manifest.plist"}) {
        // The manifests are copied from the template root into Snapshot at 96 %, each counted as a
        // received file; a missing one is skipped.
        if (fs::exists(templ / name)) {
            display.batch_start();
            const std::string bytes = read_all(templ / name);
            write_text(snapshot / name, bytes);
            display.block(96, std::string("/var/mobile/") + name, bytes.size(), bytes.size());
            ++received;
        }
    }
    std::vector<fs::path> moved;
    // The names are collected before anything is moved, so renaming does not disturb the
    // iteration.
    for (const auto& entry : fs::directory_iterator(snapshot)) {
        moved.push_back(entry.path().filename());
    }
    display.status("Moving " + std::to_string(moved.size()) + " files", 99);
    for (const fs::path& name : moved) {
        // An existing entry of the same name in the target, such as one from an earlier backup, is
        // deleted first so the rename can replace it, folders included.
        fs::remove_all(target / name);
        fs::rename(snapshot / name, target / name);
    }
    // Snapshot is emptied by now, and removing it ends the staging.
    display.status("Removing 1 file", 100);
    fs::remove_all(snapshot);
    // The files are in place but Status.plist is still the early "new" one, and the tool prints a
    // failure while exiting with 0.
    if (scenario == "code0_unfinished") {
        display.finish();
        std::printf("Received %d files from device.\nBackup Failed (Error Code 0).\n", received);
        return 0;
    }
    display.batch_start();
    // The final Status.plist comes from the template, or a "finished" dict, and replaces the early
    // one.
    const fs::path status = templ / "Status.plist";
    const std::string final_status = fs::exists(status)
                                         ? read_all(status)
                                         : plist_xml({{"SnapshotState", "finished"}, {"UUID", "FAKE-UUID"}});
    write_text(target / "Status.plist", final_status);
    display.block(100, "/var/mobile/Library/Status.plist", final_status.size(), final_status.size());
    ++received;
    display.finish();
    // Only the old builds list the sent files with their sizes; names missing from the target are
    // skipped.
    if (!newest) {
        for (const char* name : {"Status.plist", "Manifest.plist", "Manifest.db"}) {
            if (!fs::exists(target / name)) {
                continue;
            }
            std::printf("Sending '%s/%s' (%s)\n", udid.c_str(), name,
                        size_text(fs::file_size(target / name)).c_str());
        }
    }
    // Reached after the final Status.plist and the summary lines are already printed.
    if (scenario == "exit1_after_finish") {
        // Everything is on disk and looks finished, yet the tool reports a failure.
        std::printf("Received %d files from device.\nBackup Failed (Error Code 1).\n", received);
        return 1;
    }
    std::printf("Received %d files from device.\nBackup Successful.\n", received);
    return 0;
}

int encryption_on(Phone& phone, json& device, const std::string& udid, const std::vector<std::string>& rest,
                  json& recorded) {
    std::printf(
        "Started \"com.apple.mobilebackup2\" service on port 49201.\nNegotiated Protocol Version 2.1\n");
    json env = json::object();
    // `rest` here starts at "on", so `rest[1]` is the password given on the command line.
    std::string password = rest.size() > 1 ? rest[1] : "";
    const std::string plain = env_or_null("BACKUP_PASSWORD", env);
    const std::string fresh = env_or_null("BACKUP_PASSWORD_NEW", env);
    std::string old_password;
    // The environment is used only from 1.4.0 and only without a command-line password; 1.3.0
    // ignores it and then fails below. With both variables set, the new one is the password and
    // BACKUP_PASSWORD the old one.
    if (password.empty() && at_least_140(phone)) {
        password = !fresh.empty() ? fresh : plain;
        old_password = plain; // the older variable is read as the old password too
    }
    // `operator[]` creates the domains entries if they are missing, so the lookups below always
    // have an object.
    json& domains = device["domains"];
    // Checked before the password, so a device already encrypted refuses even when no password was
    // given.
    const bool already = domains["com.apple.mobile.backup"].value("WillEncrypt", "false") == "true";
    if (already) {
        std::printf("ERROR: Backup encryption is already enabled. Aborting.\n");
        if (!old_password.empty()) {
            // The tool still sends a change request carrying only the old password: the shape of a
            // request that switches encryption off.
            recorded["sent_request"] = {{"OldPassword", old_password}};
        }
        return -1;
    }
    if (password.empty()) {
        std::printf("ERROR: Can't get password input in non-interactive mode. Either pass password(s) on the "
                    "command line, or enable interactive mode with -i or --interactive.\n");
        return -1;
    }
    // Stored in `recorded`; `main` logs it after this returns as an extra line with
    // "event":"request".
    recorded["sent_request"] = old_password.empty()
                                   ? json{{"NewPassword", password}}
                                   : json{{"NewPassword", password}, {"OldPassword", old_password}};
    std::printf("Please confirm enabling the backup encryption by entering the passcode on the device.\n");
    // The passcode wait cannot be cut short by a stop signal.
    nap(device.value("encryption_delay_ms", 0LL), false);
    // A nonzero "encryption_error" makes the phone refuse; the tool returns its negation and
    // leaves encryption off.
    const int error = device.value("encryption_error", 0);
    if (error != 0) {
        std::printf(
            "ErrorCode %d: The phone refused the request. (MBErrorDomain/%d)\nCould not enable backup "
            "encryption.\n",
            error, error);
        return -error;
    }
    // Only success changes the phone file: encryption on and the password kept. Saving lets
    // `FakeDevice::reload` see it.
    domains["com.apple.mobile.backup"]["WillEncrypt"] = "true";
    device["backup_password"] = password;
    phone.save();
    std::printf("Backup encryption has been enabled successfully.\n");
    (void)udid;
    return 0;
}

// `-u` takes the next argument and `-i` or `--interactive` may appear anywhere; every other word
// goes, in order, into `rest`.
int idevicebackup2(Phone& phone, const std::vector<std::string>& args, json& recorded) {
    std::string udid;
    bool interactive = false;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-u" && i + 1 < args.size()) {
            udid = args[++i];
        } else if (args[i] == "-i" || args[i] == "--interactive") {
            interactive = true;
        } else {
            rest.push_back(args[i]);
        }
    }
    // A backup needs exactly "backup DIR"; encryption accepts "encryption on" with an optional
    // password.
    const bool is_backup = rest.size() == 2 && rest[0] == "backup";
    const bool is_encryption =
        (rest.size() == 2 || rest.size() == 3) && rest[0] == "encryption" && rest[1] == "on";
    if (!is_backup && !is_encryption) {
        usage_channel_print(
            phone,
            "ERROR: Unsupported command.\nUsage: idevicebackup2 [OPTIONS] CMD [CMDOPTIONS] DIRECTORY\n");
        // Unsupported commands exit with 2 from 1.4.0 and with -1 in 1.3.0.
        return at_least_140(phone) ? 2 : -1;
    }
    // The directory is checked before the device lookup, so a missing folder is reported even when
    // no device is attached.
    if (is_backup && !fs::is_directory(rest[1])) {
        usage_channel_print(phone, "ERROR: Backup directory \"" + rest[1] + "\" does not exist!\n");
        return -1;
    }
    json* device = find_device(phone, udid);
    if (device == nullptr) {
        std::printf("No device found with udid %s.\n", udid.c_str());
        return -1;
    }
    if (is_backup) {
        std::printf("Backup directory is \"%s\"\n", rest[1].c_str());
    }
    // The handshake runs before the interactive check, so an interactive encryption call can still
    // move "no_record" to "pending" before it hangs.
    const Handshake shake = handshake(phone, *device);
    if (shake.code != 0) {
        std::printf("ERROR: Could not connect to lockdownd, error code %d\n", shake.code);
        return -1;
    }
    if (is_encryption) {
        // Hangs even when a password was also given.
        if (interactive) {
            // With its input at end-of-file the real prompt loop never ends.
            hang_forever();
        }
        return encryption_on(phone, *device, udid, std::vector<std::string>(rest.begin() + 1, rest.end()),
                             recorded);
    }
    return backup(phone, *device, udid, rest[1]);
}

} // namespace

int main(int argc, char** argv) {
    const std::string tool = fs::path(argv[0]).filename().string();
    // First of all, as the real backup tool does: a test that sees this process's call record can rely
    // on it. The other tools keep the default actions, so a Ctrl-C ends them at once.
    std::signal(SIGPIPE, SIG_IGN);
    // A prefix match, so "idevicebackup2.exe" also gets the handlers.
    if (tool.rfind("idevicebackup2", 0) == 0) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (const int number : {SIGINT, SIGTERM, SIGQUIT}) {
            sigaction(number, &action, nullptr);
        }
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    const char* phone_path = std::getenv("QB_FAKE_PHONE");
    // Exit code 99 marks a setup problem: no phone file is named.
    if (phone_path == nullptr) {
        std::fprintf(stderr, "fake %s: QB_FAKE_PHONE is not set\n", tool.c_str());
        return 99;
    }
    Phone phone{phone_path, json::parse(std::ifstream(phone_path))};
    // From here on the signal handler prints "Exiting..." only when the phone does not imitate the
    // newest builds.
    old_format = !master(phone);

    // Dropping ".exe" lets both spellings select the same tool and appear under one name in the
    // call log.
    const std::string base =
        tool.size() > 4 && tool.substr(tool.size() - 4) == ".exe" ? tool.substr(0, tool.size() - 4) : tool;
    // Logged before the version query and the hang check, so those calls are recorded too.
    record_call(phone, base, args);
    // Answers without touching the device or the service; "master" reports a described-version
    // string instead of its own name.
    if (args == std::vector<std::string>{"-v"}) {
        const std::string version = master(phone) ? "1.4.0-45-gfa0f791" : version_of(phone);
        std::printf("%s %s\n", base.c_str(), version.c_str());
        return 0;
    }
    // Checked after the call is logged, so a test can see a hanging tool was started.
    if (hangs(phone, base)) {
        hang_forever();
    }
    json recorded = json::object();
    // Stays 99 for a tool name none of the branches knows.
    int code = 99;
    if (base == "idevice_id") {
        code = idevice_id(phone, args);
    } else if (base == "ideviceinfo") {
        code = ideviceinfo(phone, args);
    } else if (base == "idevicepair") {
        code = idevicepair(phone, args);
    } else if (base == "idevicebackup2") {
        code = idevicebackup2(phone, args, recorded);
    } else {
        std::fprintf(stderr, "fake: unknown tool name %s\n", tool.c_str());
    }
    std::fflush(stdout);
    // Only encryption requests fill `recorded`, so most calls log a single line.
    if (!recorded.empty()) {
        recorded["event"] = "request";
        record_call(phone, base, args, recorded);
    }
    return code;
}
