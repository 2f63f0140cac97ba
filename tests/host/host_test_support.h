// Helpers of the host tests: a scratch folder and running the capbokeh program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Picture.h"

namespace capbokeh_test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

  private:
    std::string mPath;
};

struct ProgramResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Runs the capbokeh program with arguments; environment entries are added to
// (or, when empty, removed from) the test's own environment.
// Runs argv (argv[0] a full path) with the test's environment changed as for RunCapbokeh.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& directory = "");

// launcher, when given, is a command that runs the program (e.g. prlimit and its options).
// The program as a shell command line: behind its emulator in a cross build.
std::string CapbokehCommandLine();

ProgramResult RunCapbokeh(const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment = {},
                          const std::vector<std::string>& launcher = {});

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// The value of "name:value" in a summary, up to the next blank or "}"; "?" when absent.
std::string SummaryField(const std::string& summary, const std::string& name);

// exiftool, a reader of photo metadata no one here wrote.
extern const char kExiftool[];
// exiftool's tags of a file, by group:name (numbers as numbers).
nlohmann::json Exiftool(const std::string& path);

// A textured test picture; the same seed gives the same picture.
capbokeh::Picture NoisePicture(int width, int height, int channels, unsigned seed);

// Peak signal-to-noise ratio of b against a, in dB (infinite when equal).
double Psnr(const capbokeh::Picture& a, const capbokeh::Picture& b);

// A capture on disk: three main PNGs, an aux JPEG of another size, an MD raw file.
class CaptureFiles {
  public:
    CaptureFiles();
    // A quiet run of the stand-in plugin on these files into out.
    std::vector<std::string> runArguments(const std::string& out) const;

    TempDir dir;
    std::vector<std::string> mains;
    std::string aux, md, capture;
};

}  // namespace capbokeh_test
