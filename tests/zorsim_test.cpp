// zor-sim as a program: its options, its refusal of a bad script, its trace.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SimFixture.h"

#ifndef ZOR_SIM_PATH
#error "ZOR_SIM_PATH must name the zor-sim binary (tests/CMakeLists.txt)"
#endif

namespace zor::test {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct SimRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines;  // out, one trace line each
};

class ZorSim : public ::testing::Test {
protected:
    ZorSim() { std::filesystem::create_directory(work_.Path() / "keyer"); }

    std::string KeyerDir() const { return (work_.Path() / "keyer").string(); }

    // Runs zor-sim with the script in a file given as its argument.
    SimRun Sim(const std::string& script, std::vector<std::string> args) {
        work_.Write("script.txt", script);
        args.insert(args.begin(), {"--dir", KeyerDir()});
        args.push_back((work_.Path() / "script.txt").string());
        return Exec(args);
    }

    // cwd: where zor-sim runs ("" the test's own directory). Its scratch
    // copies go under tmp/ of the test's directory.
    SimRun Exec(const std::vector<std::string>& args, const std::string& cwd = "") {
        const std::string outPath = (work_.Path() / "stdout").string();
        const std::string errPath = (work_.Path() / "stderr").string();
        std::vector<char*> argv;
        std::string program = ZOR_SIM_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string tmp = TmpDir();
        const pid_t pid = fork();
        if (pid == 0) {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
            setenv("TMPDIR", tmp.c_str(), 1);
            const int in = open("/dev/null", O_RDONLY);
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        SimRun r;
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = work_.Read("stdout");
        r.err = work_.Read("stderr");
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
        return r;
    }

    std::string TmpDir() const {
        std::filesystem::create_directories(work_.Path() / "tmp");
        return (work_.Path() / "tmp").string();
    }

    TempWorkDir work_;
};

// Every entry under dir with its content (a link: where it points).
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string name = std::filesystem::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            found[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            found[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            found[name] = "(other)";
        }
    }
    return found;
}

TEST_F(ZorSim, IsBuilt) {
    ASSERT_TRUE(std::filesystem::exists(ZOR_SIM_PATH)) << ZOR_SIM_PATH << " is missing: build the zor-sim target";
}

TEST_F(ZorSim, TracesOneLetter) {
    const SimRun r = Sim("100 clip {$QuorinZOR;1;1;E;100;0}\n", {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.lines, AllOf(Contains("101 ptt on"), Contains("101 out 0x2FC 0x02"), Contains("101 out 0x2F8 0x00"),
                               Contains("351 key down"), Contains("411 key up"), Contains("911 ptt off")));
    // The trace starts with what start-up changes.
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.front(), "0 save");
    EXPECT_TRUE(std::filesystem::exists(KeyerDir() + "/ZOR.INI"));
}

struct BadScript {
    const char* name;
    const char* script;
    int line;
};

class ZorSimRefuses : public ZorSim, public ::testing::WithParamInterface<BadScript> {};

TEST_P(ZorSimRefuses, BeforeAnythingRuns) {
    const BadScript& c = GetParam();
    const SimRun r = Sim(c.script, {});
    const std::string line = std::to_string(c.line);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr(":" + line + ":"));
    EXPECT_THAT(r.out, IsEmpty());
    // Nothing ran: not even start-up's first save.
    EXPECT_FALSE(std::filesystem::exists(KeyerDir() + "/ZOR.INI"));
}

INSTANTIATE_TEST_SUITE_P(
    ZorSim, ZorSimRefuses,
    ::testing::Values(BadScript{"UnknownEvent", "100 clip {$QuorinZOR;1;4;}\n\n# note\n300 press Abort\n", 4},
                      BadScript{"NoTime", "abc clip x\n", 1},
                      BadScript{"NegativeTime", "100 close\n-5 close\n", 2},
                      BadScript{"UnknownButton", "100 click Start\n", 1},
                      BadScript{"ClipWithoutText", "100 close\n200 clip\n", 2},
                      BadScript{"ShortMixer", "100 mixer 0xFFFF\n", 1},
                      BadScript{"ErrorWithoutState", "100 error\n", 1},
                      BadScript{"MoveOneNumber", "100 move 5\n", 1},
                      BadScript{"CtsWithArgument", "100 cts now\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZorSim, UntilStopsWithoutAShutDown) {
    const SimRun r = Sim("100 clip {$QuorinZOR;1;1;E;100;0}\n", {"--until", "400"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.lines, Contains("351 key down"));
    EXPECT_THAT(r.lines, Not(Contains("411 key up")));
    for (const auto& line : r.lines) {
        EXPECT_LE(LineTime(line), 400) << line;
        EXPECT_THAT(LineEvent(line), AllOf(Not(HasSubstr("exit")), Not(HasSubstr("volume")))) << line;
    }
}

TEST_F(ZorSim, UntilTakesEventsAtThatMs) {
    const SimRun r = Sim("400 close\n", {"--until", "400"});
    EXPECT_THAT(r.lines, Contains("400 exit"));
}

TEST_F(ZorSim, RunsSixtySecondsPastTheLastEventByDefault) {
    // Details shown: every 50 ms tick writes the tick count, so the last one
    // tells where the run stopped.
    work_.Write("keyer/ZOR.INI", "ShowDetails=1\r\n");
    const SimRun r = Sim("1000 click Key\n", {});
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "61000 label Label_T100 1220");
}

TEST_F(ZorSim, VolumeOptionIsTheVolumeFoundAtStart) {
    const SimRun r = Sim("100 mixer 0x00010001\n200 close\n", {"--volume", "0x0000ABCD"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.lines, Contains("200 volume 0x0000ABCD"));
    EXPECT_EQ(r.lines.back(), "200 exit");
}

TEST_F(ZorSim, SettingOutOfRangeIsToldOnTheMessageLineAndStandardError) {
    work_.Write("keyer/ZOR.INI", "TXDelayOn=5000\r\n");
    const SimRun r = Sim("100 clip {$QuorinZOR;1;1;E;100;0}\n", {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.lines, Contains("0 label LabelMessage ZOR.INI: TXDelayOn=5000 is out of range 1..1000; 250 used"));
    EXPECT_EQ(r.err, "zor: ZOR.INI: TXDelayOn=5000 is out of range 1..1000; 250 used\n");
    // 250 ms it is: PTT on at 101, the key at 351.
    EXPECT_THAT(r.lines, Contains("351 key down"));
}

TEST_F(ZorSim, ScreenOptionBoundsTheWindowPosition) {
    // X and Y beyond the screen fall back to 1; within it they are kept.
    work_.Write("keyer/ZOR.INI", "X=1200\r\nY=700\r\n");
    const SimRun small = Sim("", {"--screen", "1000x800"});
    EXPECT_EQ(small.exitCode, 0) << small.err;
    EXPECT_THAT(small.lines, ElementsAre("0 window 1 477 276 223", "0 window 1 700 276 223",
                                         "0 label LabelMessage ZOR.INI: X=1200 is out of range 0..1000; 1 used",
                                         "0 window 1 700 276 91",
                                         "0 label Label_PTTOn 250 ms", "0 label Label_PTTOff 250 ms", "0 lamp 0 red",
                                         "0 sound stop", "0 ptt off", "0 out 0x2FC 0x00", "0 status 0",
                                         "0 lamp 0 white"));
    const SimRun tall = Sim("", {"--screen", "1300x600"});
    EXPECT_THAT(tall.lines, Contains("0 window 1200 1 276 91"));
}

TEST_F(ZorSim, ScriptFromStandardInput) {
    work_.Write("script.txt", "100 close\n");
    const std::string cmd = std::string(ZOR_SIM_PATH) + " --dir " + KeyerDir() + " < " +
                            (work_.Path() / "script.txt").string() + " > " + (work_.Path() / "stdout").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_THAT(work_.Read("stdout"), HasSubstr("100 exit\n"));
}

// Without --dir zor-sim reads the current directory's files and writes none
// of them: the run is the one --dir gives on a copy of that directory, and
// the directory is left as it was, nothing added. The saves go to a scratch
// copy that is gone when zor-sim ends.
struct NoDirCase {
    const char* name;
    const char* ini;  // the settings file's name, nullptr for none
    bool readOnly;
};
void PrintTo(const NoDirCase& c, std::ostream* os) { *os << c.name; }

class ZorSimWithoutDir : public ZorSim, public ::testing::WithParamInterface<NoDirCase> {};

TEST_P(ZorSimWithoutDir, ReadsTheCurrentDirectoryAndWritesNothingThere) {
    const NoDirCase& c = GetParam();
    namespace fs = std::filesystem;
    const fs::path here = work_.Path() / "here";
    const fs::path copy = work_.Path() / "copy";
    for (const fs::path& dir : {here, copy}) {
        fs::create_directories(dir / "MSG");
        std::ofstream(dir / "MSG" / "note.txt") << "kept";
        if (c.ini == nullptr) continue;
        std::ofstream(dir / c.ini, std::ios::binary) << "TXDelayOn=300\r\nTXDelayOff=200\r\n";
        if (c.readOnly) fs::permissions(dir / c.ini, fs::perms::owner_read | fs::perms::group_read);
    }
    // A configuration command saves, and so does the exit.
    work_.Write("script.txt", "100 clip {$QuorinZOR;1;0;100;100;1;2}\n200 close\n");
    const std::string script = (work_.Path() / "script.txt").string();
    const auto before = Snapshot(here);

    const SimRun withDir = Exec({"--dir", copy.string(), script});
    const SimRun without = Exec({script}, here.string());
    EXPECT_EQ(without.exitCode, 0) << without.err;
    EXPECT_EQ(without.out, withDir.out);
    // The file's own refusal stands in its copy.
    EXPECT_THAT(without.lines, Contains(c.readOnly ? "100 message Cannot write ZOR.INI: Permission denied" : "100 save"));
    if (c.ini != nullptr) {
        EXPECT_THAT(without.lines, Contains("0 label Label_PTTOn 300 ms")) << "not read";
    }
    EXPECT_EQ(Snapshot(here), before);
    EXPECT_THAT(Snapshot(TmpDir()), IsEmpty()) << "scratch copies left behind";
    // --dir does write there, which shows the script saves.
    if (!c.readOnly) {
        EXPECT_THAT(Snapshot(copy)[c.ini != nullptr ? c.ini : "ZOR.INI"], HasSubstr("TXDelayOn=100\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(ZorSim, ZorSimWithoutDir,
                         ::testing::Values(NoDirCase{"ZorIni", "ZOR.INI", false},
                                           NoDirCase{"OtherLetterCase", "zor.ini", false},
                                           NoDirCase{"ReadOnly", "ZOR.INI", true},
                                           NoDirCase{"NoSettingsFile", nullptr, false}),
                         [](const ::testing::TestParamInfo<NoDirCase>& info) { return std::string(info.param.name); });

// A ZOR.INI in DIR that links to a file elsewhere is read through the link,
// but zor-sim's saves do not reach beyond DIR.
TEST_F(ZorSim, DirWritesNothingOutsideIt) {
    work_.Write("elsewhere.ini", "TXDelayOn=300\r\n");
    std::filesystem::create_symlink("../elsewhere.ini", KeyerDir() + "/ZOR.INI");
    const SimRun r = Sim("100 clip {$QuorinZOR;1;0;100;100;1;2}\n200 close\n", {});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.lines, AllOf(Contains("0 label Label_PTTOn 300 ms"), Contains("100 save")));
    EXPECT_EQ(work_.Read("elsewhere.ini"), "TXDelayOn=300\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(KeyerDir() + "/ZOR.INI"));
    EXPECT_THAT(Snapshot(TmpDir()), IsEmpty());
}

// --dir is the station wherever zor-sim runs: its settings file (in its own
// letter case) is read and saved there, the current directory's is left alone.
TEST_F(ZorSim, DirIsTheStationWhereverZorSimRuns) {
    namespace fs = std::filesystem;
    const fs::path here = work_.Path() / "here";
    fs::create_directories(here);
    std::ofstream(here / "ZOR.INI", std::ios::binary) << "TXDelayOn=300\r\n";
    work_.Write("script.txt", "100 clip {$QuorinZOR;1;0;100;100;1;2}\n200 close\n");
    const auto before = Snapshot(here);
    for (const std::string& dir : {KeyerDir(), std::string("../keyer")}) {
        work_.Write("keyer/zor.ini", "TXDelayOn=400\r\n");
        const SimRun r = Exec({"--dir", dir, (work_.Path() / "script.txt").string()}, here.string());
        EXPECT_EQ(r.exitCode, 0) << dir << ": " << r.err;
        EXPECT_THAT(r.lines, AllOf(Contains("0 label Label_PTTOn 400 ms"), Contains("100 save"))) << dir;
        EXPECT_THAT(work_.Read("keyer/zor.ini"), HasSubstr("TXDelayOn=100\r\n")) << dir;
        EXPECT_FALSE(fs::exists(KeyerDir() + "/ZOR.INI")) << dir;
        EXPECT_EQ(Snapshot(here), before) << dir;
    }
}

TEST_F(ZorSim, BadOptionValueIsRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--until", "soon"}, {"--volume", "0x1FFFFFFFF"}, {"--screen", "wide"}}) {
        const SimRun r = Exec(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_THAT(r.out, IsEmpty()) << args[0];
    }
}

}  // namespace
}  // namespace zor::test
