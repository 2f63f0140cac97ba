/*
 * Starts child programs for the tests, captures what they print, and makes the files and pictures
 * they work on. RunCapbokeh and Exiftool only put together an argument list; RunProgram then
 * builds the environment, spawns the child with its two outputs on pipes, drains them and collects
 * its exit. CaptureFiles writes a complete capture into its own temporary folder, and its
 * runArguments names those files for RunCapbokeh. The folder is deleted with the object, so the
 * object must outlive the runs that use it.
 */
#include "host_test_support.h"

#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "HostImage.h"
#include "ImageFiles.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace capbokeh_test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "capbokeh-host-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of pattern,
    // which holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not let out.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

namespace {

// Drains both pipes until the child closes them, so neither can fill up and stall it.
void Drain(int outFd, int errFd, std::string* out, std::string* err) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // poll skips entries with a negative descriptor and leaves their revents at 0. A
            // closed pipe is reported as POLLHUP even though only POLLIN was asked for, so any
            // event leads to a read, which then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                // Marks the pipe as finished, so it is neither polled nor closed again; the loop
                // ends when both are.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

}  // namespace

std::string CapbokehCommandLine() {
    const std::string emulator = CAPBOKEH_PROGRAM_EMULATOR;
    return emulator.empty() ? CAPBOKEH_PROGRAM : emulator + " " + CAPBOKEH_PROGRAM;
}

ProgramResult RunCapbokeh(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment,
                          const std::vector<std::string>& launcher) {
    // A cross build's program runs through its emulator, after any launcher.
    std::vector<std::string> argv = launcher;
    // Splits the emulator setting at blanks, so a command with two options becomes three arguments
    // and an empty setting adds none. A path containing a blank would be split too.
    std::istringstream emulator(CAPBOKEH_PROGRAM_EMULATOR);
    for (std::string word; emulator >> word;) argv.push_back(word);
    argv.push_back(CAPBOKEH_PROGRAM);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, environment);
}

ProgramResult RunProgram(const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::string& directory) {
    // The spawn call wants writable char pointers, so the arguments are copied. argp points into
    // these strings, and argv must not change once it is filled.
    std::vector<std::string> argv = arguments;
    std::vector<char*> argp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // Entries about to be replaced are left out, so a name cannot appear twice. The loop below
        // adds back the ones with a value, and an empty value therefore removes the variable.
        if (environment.count(key) == 0) env.push_back(entry);
    }
    for (const auto& [key, value] : environment)
        if (!value.empty()) env.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the four original descriptors out of the child; the copies that dup2
    // makes as 1 and 2 do not carry the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The directory changes in the child before the program is started, so a relative argv[0]
    // would be looked up from there. posix_spawn does not search PATH either, hence the rule of a
    // full path.
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends before draining: while they are open the pipes never
    // report their end, and Drain would wait forever.
    close(outPipe[1]);
    close(errPipe[1]);
    ProgramResult result;
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // Draining comes before waitpid, because a child blocked on a full pipe would never exit.
    Drain(outPipe[0], errPipe[0], &result.out, &result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status exists only after a normal exit; a child killed by a signal gives -1 here and
    // the signal's number below.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

const char kExiftool[] = "/usr/bin/exiftool";

nlohmann::json Exiftool(const std::string& path) {
    // "-n" keeps values as numbers, and the output is an array with one object for each file,
    // hence at(0).
    ProgramResult r = RunProgram({kExiftool, "-json", "-G1", "-n", path});
    if (r.status != 0) throw std::runtime_error("exiftool cannot read " + path + ": " + r.err);
    return nlohmann::json::parse(r.out).at(0);
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string SummaryField(const std::string& summary, const std::string& name) {
    const std::string key = name + ":";
    for (size_t at = summary.find(key); at != std::string::npos; at = summary.find(key, at + 1)) {
        // Accepts the name only at the start of a field, after a blank or the opening brace.
        // Looking for "number" would otherwise stop inside "fnumber:" and return the wrong value.
        if (at > 0 && summary[at - 1] != ' ' && summary[at - 1] != '{') continue;
        size_t begin = at + key.size();
        size_t end = summary.find_first_of(" }", begin);
        return summary.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    return "?";
}

// The ramps add up to at most 190 + 50, the channel offset to 14 for three channels and the noise
// to 8, so the sum can reach 262 and has to be clamped. The divisors are at least 1, so a picture
// one pixel wide or high does not divide by zero.
capbokeh::Picture NoisePicture(int width, int height, int channels, unsigned seed) {
    capbokeh::Picture picture(width, height, channels);
    // The standard fixes the sequence of mt19937, so a seed gives the same picture with any
    // library.
    std::mt19937 random(seed);
    // Smooth ramps plus mild noise: JPEG keeps such content well.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                picture.row(y)[x * channels + c] = uint8_t(
                    std::clamp(x * 190 / std::max(1, width - 1) + y * 50 / std::max(1, height - 1) +
                                   c * 7 + int(random() % 9),
                               0, 255));
    return picture;
}

double Psnr(const capbokeh::Picture& a, const capbokeh::Picture& b) {
    // Pictures of different sizes score 0, which fails the tests' lower bounds without reading
    // past the shorter one.
    if (a.pixels.size() != b.pixels.size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        double d = double(a.pixels[i]) - b.pixels[i];
        sum += d * d;
    }
    // Equal pictures have no error to divide by, so the infinite result is returned directly.
    if (sum == 0) return INFINITY;
    return 10 * log10(255.0 * 255.0 / (sum / double(a.pixels.size())));
}

CaptureFiles::CaptureFiles() {
    using namespace capbokeh;
    for (int i = 0; i < 3; ++i) {
        mains.push_back(dir / ("main" + std::to_string(i) + ".png"));
        // The index is the seed, so the three frames differ and a mix-up of their order can be
        // seen.
        WritePng(mains.back(), NoisePicture(64, 48, 3, unsigned(i)));
    }
    aux = dir / "aux.jpg";
    WriteJpeg(aux, NoisePicture(32, 24, 3, 9));
    // A raw file has no header; its size is read from the 64x48 in its name.
    md = dir / "md_64x48.nv12";
    WriteYuv(md, PictureToYuv(NoisePicture(64, 48, 1, 4)));
    capture = dir / "capture.json";
    // The three exposures match the three main files, in the same order.
    WriteFile(capture, R"({"fNumber": 2.8, "hdr": {"enabled": true, "exposures": [0, -2, 2]},
                           "faces": [{"left": 10, "top": 8, "width": 20, "height": 20}]})");
}

std::vector<std::string> CaptureFiles::runArguments(const std::string& out) const {
    std::vector<std::string> a = {"run", "--quiet", "--plugin", FAKE_PLUGIN, "--out", out};
    // The option is repeated for each frame, and the order of mains is the order in which they are
    // given to the program.
    for (const std::string& m : mains) a.insert(a.end(), {"--main", m});
    a.insert(a.end(), {"--aux", aux, "--md", md, "--capture", capture});
    return a;
}

}  // namespace capbokeh_test
