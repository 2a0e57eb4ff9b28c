// Stands in for the backup tool in the Windows launch tests. Like the real tool it is a MinGW program
// with a narrow main, so it receives its command line in the system's ANSI code page. It expects
// "-u ID backup DESTINATION", prints its arguments to standard output (the tool log) and writes them,
// one per line, into DESTINATION\received.txt, as far as it can reach that folder. The ID picks extras:
//   LEAK-<hex>  also writes "leaked" through that handle value, as a leaked inherited handle would allow
//   HOLD        starts a copy of itself with the ID CHILD, writes "<own pid> <child pid>" into
//               DESTINATION\pids.txt and waits a minute
//   CHILD       waits a minute
// Exit code 0 when received.txt was written, 3 when the destination could not be reached, 2 for a
// command line of another shape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <windows.h>

namespace {

constexpr DWORD WAIT_MS = 60000;

bool write_file(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

void write_to_handle_value(const char* hex) {
    const auto value = static_cast<std::uintptr_t>(std::strtoull(hex, nullptr, 16));
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(value), "leaked", 6, &written, nullptr);
}

// Starts "<this program> -u CHILD backup <destination>" and returns its process id, or 0.
DWORD start_child(const std::string& destination) {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 0;
    }
    std::string command = std::string("\"") + self + "\" -u CHILD backup \"" + destination + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return process.dwProcessId;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "-u") != 0 || std::strcmp(argv[3], "backup") != 0) {
        std::fprintf(stderr, "usage: -u ID backup DESTINATION\n");
        return 2;
    }
    const std::string id = argv[2];
    const std::string destination = argv[4];
    std::string received;
    for (int i = 1; i < argc; ++i) {
        received += argv[i];
        received += '\n';
    }
    std::fputs(received.c_str(), stdout);
    std::fflush(stdout);

    if (id == "CHILD") {
        Sleep(WAIT_MS);
        return 0;
    }
    if (id.rfind("LEAK-", 0) == 0) {
        write_to_handle_value(id.c_str() + 5);
    }
    if (!write_file(destination + "\\received.txt", received)) {
        std::fprintf(stderr, "cannot write into %s\n", destination.c_str());
        return 3;
    }
    if (id == "HOLD") {
        // Written aside and renamed, so that the test never reads half a line.
        const DWORD child = start_child(destination);
        const std::string pids = std::to_string(GetCurrentProcessId()) + " " + std::to_string(child) + "\n";
        if (write_file(destination + "\\pids.tmp", pids)) {
            MoveFileExA((destination + "\\pids.tmp").c_str(), (destination + "\\pids.txt").c_str(),
                        MOVEFILE_REPLACE_EXISTING);
        }
        Sleep(WAIT_MS);
    }
    return 0;
}
