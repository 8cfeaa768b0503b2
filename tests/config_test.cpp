// Tests of the settings store and the user's folders: where the file lives, its seed text,
// every key's default, write order and round trip, damaged, oversized or unwritable settings,
// and two processes saving at once.
#include "config/config_loader.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "tests/settings_test_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using Strings = std::vector<std::string>;

namespace {

const std::string seedText =
    "[WINDOW]\nX=20\nY=20\nW=790\nH=440\nDT=0\n[USER]\nlastmode=0\nlastpath=\nresizecopy=1\n"
    "[MODE0PARAM]p0=1.0\np1=0.0\np2=0.0\np3=0.0\n[MODE1PARAM]p0=1.0\np1=0.3\np2=0.5\np3=0.0\n"
    "[MODE2PARAM]p0=2.0\np1=2.0\np2=1.9\np3=0.0\n";

const std::string parameterSections =
    "[p0_p]\r\np1=1.000000\r\np2=0.000000\r\n"
    "[p1_p]\r\np1=1.000000\r\np2=0.300000\r\np3=0.500000\r\np4=0.000000\r\n"
    "[p2_p]\r\np1=2.000000\r\np2=2.000000\r\np3=1.900000\r\n";

// Every stored value but the parameters, compared as a whole.
struct Stored {
  int32_t x, y, w, h, screen, mode, resizeCopy;
  std::string lastPath;
  bool operator==(const Stored& o) const {
    return x == o.x && y == o.y && w == o.w && h == o.h && screen == o.screen && mode == o.mode &&
           resizeCopy == o.resizeCopy && lastPath == o.lastPath;
  }
};

void PrintTo(const Stored& s, std::ostream* out) {
  *out << "{" << s.x << ", " << s.y << ", " << s.w << ", " << s.h << ", screen " << s.screen
       << ", mode " << s.mode << ", resize " << s.resizeCopy << ", \"" << s.lastPath << "\"}";
}

Stored storedOf(const ConfigLoader& config) {
  Stored stored{};
  config.getWindowPos(stored.x, stored.y, stored.w, stored.h, stored.screen);
  stored.mode = config.getLastMode();
  stored.resizeCopy = config.getResizeCopy();
  stored.lastPath = config.getLastPath();
  return stored;
}

std::vector<float> paramsOf(const ConfigLoader& config, int32_t mode) {
  std::vector<float> values(4, -99.0f);
  config.getModeParams(mode, values.data());
  return values;
}

#ifdef _WIN32
// The C runtime there removes a variable given the empty text, so none can be set empty.
void setVariable(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }
#else
void setVariable(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}
#endif

// Each test gets its own LOCALAPPDATA, home and current directory inside its folder.
class ConfigTest : public TempFolderTest {
protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    ASSERT_NE(getcwd(oldDirectory, sizeof oldDirectory), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    std::filesystem::create_directories(path("appdata"));
    std::filesystem::create_directories(path("home/.config"));
    setVariable("LOCALAPPDATA", path("appdata").c_str());
    setVariable("XDG_CONFIG_HOME", nullptr);
    setVariable("HOME", path("home").c_str());
    setVariable("USERPROFILE", nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(oldDirectory), 0);
    TempFolderTest::TearDown();
  }

  std::string settings() const { return path("appdata/BRIVANE/brivane.cfg"); }

  // A settings file written before the store starts.
  void prepare(const std::string& contents) {
    std::filesystem::create_directories(path("appdata/BRIVANE"));
    writeFile(settings(), contents);
  }

  char oldDirectory[4096] = {};
};

// The defaults of the key table, as a file without any of the keys gives them.
const Stored missingKeys{10, 10, 790, 440, 0, 0, 1, "."};

void expectDefaultParams(const ConfigLoader& config) {
  EXPECT_EQ(paramsOf(config, 0), (std::vector<float>{1.0f, 0.0f, -99.0f, -99.0f}));
  EXPECT_EQ(paramsOf(config, 1), (std::vector<float>{1.0f, 0.3f, 0.5f, 0.0f}));
  EXPECT_EQ(paramsOf(config, 2), (std::vector<float>{2.0f, 2.0f, 1.9f, -99.0f}));
}

TEST_F(ConfigTest, FirstStartSeedsTheFile) {
  testing::internal::CaptureStdout();
  ConfigLoader config;
  EXPECT_TRUE(config.loadConfig());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(seedText.size(), 197u);
  EXPECT_EQ(readFile(settings()), seedText);

  EXPECT_EQ(storedOf(config), (Stored{20, 20, 790, 440, 0, 0, 1, ""}));
  expectDefaultParams(config);  // the seed's MODEnPARAM sections are not read
}

TEST_F(ConfigTest, SavesAppendTheParametersOnceThenChangeNothing) {
  auto config = std::make_unique<ConfigLoader>();
  config->loadConfig();
  EXPECT_TRUE(config->saveConfig());
  // The seed lacks the histogram and live preview switches, which join the end of its section.
  std::string firstSave = seedText + "\r\n" + parameterSections;
  firstSave.insert(firstSave.find("resizecopy=1\n") + 13, "histogram=1\r\nlivepreview=1\r\n");
  EXPECT_EQ(readFile(settings()), firstSave);

  ageFile(settings());
  const FileStamp saved = stamp(settings());
  EXPECT_TRUE(config->saveConfig());
  config.reset();  // the destructor saves once more
  EXPECT_EQ(readFile(settings()), firstSave);
  EXPECT_TRUE(stamp(settings()) == saved);
}

TEST_F(ConfigTest, NothingIsWrittenBeforeLoading) {
  {
    ConfigLoader config;
    config.setWindowPos(1, 2, 3, 4, 5);
    EXPECT_FALSE(config.saveConfig());
  }
  EXPECT_FALSE(exists(path("appdata/BRIVANE")));
}

// Written in the save order into an empty file, so each key lands where that order puts it.
TEST_F(ConfigTest, WriteOrder) {
  prepare("");
  ConfigLoader config;
  config.loadConfig();
  EXPECT_EQ(storedOf(config), missingKeys);
  config.saveConfig();
  EXPECT_EQ(
      readFile(settings()),
      "\r\n[WINDOW]\r\nX=10\r\nY=10\r\nW=790\r\nH=440\r\nDT=0\r\n"
      "[USER]\r\nlastmode=0\r\nhistogram=1\r\nlivepreview=1\r\nlastpath=.\r\nresizecopy=1\r\n" +
          parameterSections);
}

// The histogram is shown unless the file says 0, and the choice is kept by the next save.
TEST_F(ConfigTest, TheHistogramSwitchReadsAndRoundTrips) {
  struct Case {
    const char* file;
    bool shown;
  };
  const Case cases[] = {
      {"", true},
      {"[USER]\nhistogram=0\n", false},
      {"[USER]\nhistogram=1\n", true},
      {"[USER]\nhistogram=7\n", true},
      {"[USER]\nhistogram=off\n", false},  // text that is no number reads as 0
  };
  for (const Case& c : cases) {
    prepare(c.file);
    {
      ConfigLoader config;
      config.loadConfig();
      EXPECT_EQ(config.getHistogramShown(), c.shown) << c.file;
      config.setHistogramShown(!c.shown);
    }
    ConfigLoader config;
    config.loadConfig();
    EXPECT_EQ(config.getHistogramShown(), !c.shown) << c.file;
  }
}

TEST_F(ConfigTest, EveryKeyRoundTrips) {
  prepare("[USER]\nresizecopy=0\n");
  const float params0[] = {0.125f, -2.5f};
  const float params1[] = {3.75f, 0.0625f, 10.0f, -0.5f};
  const float params2[] = {7.0f, 1.25f, 2.5f};
  const std::string lastPath = "/home/u/My Pictures; \"best\" ";
  {
    ConfigLoader config;
    config.loadConfig();
    EXPECT_EQ(config.getResizeCopy(), 0);
    EXPECT_TRUE(config.getLivePreview()) << "on when the file does not say";
    config.setLivePreview(false);
    config.setModeParams(0, params0);
    config.setModeParams(1, params1);
    config.setModeParams(2, params2);
    config.setLastMode(-1);
    config.setLastPath(lastPath.c_str());
    config.setWindowPos(-5, 1234, 800, 600, 2);
  }
  EXPECT_NE(readFile(settings()).find("\nlastmode=-1\r\n"), std::string::npos);
  ConfigLoader config;
  config.loadConfig();
  EXPECT_EQ(storedOf(config), (Stored{-5, 1234, 800, 600, 2, -1, 0, lastPath}));
  EXPECT_FALSE(config.getLivePreview());
  EXPECT_NE(readFile(settings()).find("\nlivepreview=0\r\n"), std::string::npos);
  EXPECT_EQ(paramsOf(config, 0), (std::vector<float>{0.125f, -2.5f, -99.0f, -99.0f}));
  EXPECT_EQ(paramsOf(config, 1), (std::vector<float>{3.75f, 0.0625f, 10.0f, -0.5f}));
  EXPECT_EQ(paramsOf(config, 2), (std::vector<float>{7.0f, 1.25f, 2.5f, -99.0f}));
}

TEST_F(ConfigTest, ValuesAsTheFileHoldsThem) {
  const struct {
    const char* name;
    std::string contents;
    int32_t x;
    const char* lastPath;
  } cases[] = {
      {"empty value", "[WINDOW]\nX=\n", 10, "."},
      {"hexadecimal", "[WINDOW]\nX=0x20\n", 32, "."},
      {"not a number", "[WINDOW]\nX=abc\n", 0, "."},
      {"blanks and comment", "[WINDOW]\nX = 25 ; note\n", 25, "."},
      {"lastpath missing", "[USER]\nlastmode=1\n", 10, "."},
      {"lastpath empty", "[USER]\nlastpath=\n", 10, ""},
      {"lastpath quoted", "[USER]\nlastpath=\"/photos/a;b\" ; c\n", 10, "/photos/a;b"},
      {"lower-case names", "[window]\nx=3\n[user]\nLASTPATH=/p\n", 3, "/p"},
      {"no final line end", "[WINDOW]\nX=3", 3, "."},
      {"section line without bracket", "[WINDOW\nX=3\n", 10, "."},
      {"NUL bytes", "[WINDOW]\nX=4\0junk\n[USER]\nlastpath=/a\0b\n"s, 4, "/a"},
      {"long lines",
       "[WINDOW]\n;" + std::string(700, 'c') + "\nX=6\n[USER]\nlastpath=" + std::string(600, 'p') +
           "\n",
       6, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.contents);
    ConfigLoader config;
    EXPECT_TRUE(config.loadConfig());
    EXPECT_EQ(storedOf(config).x, c.x);
    EXPECT_EQ(storedOf(config).w, 790);
    if (c.lastPath) {
      EXPECT_STREQ(config.getLastPath(), c.lastPath);
    } else {
      EXPECT_EQ(config.getLastPath(), std::string(511 - 9, 'p'));  // the line's first piece
    }
    expectDefaultParams(config);
  }
}

TEST_F(ConfigTest, GarbageGivesDefaultsAndIsWrittenOver) {
  std::mt19937 random(11);
  std::string garbage(2048, '\0');
  for (char& c : garbage) c = static_cast<char>(random() & 0xff);
  prepare(garbage);
  {
    ConfigLoader config;
    config.loadConfig();
    EXPECT_EQ(storedOf(config), missingKeys);
    expectDefaultParams(config);
    config.setWindowPos(1, 2, 3, 4, 0);
  }
  EXPECT_EQ(readFile(settings()).substr(0, garbage.size()), garbage);
  ConfigLoader config;
  config.loadConfig();
  EXPECT_EQ(storedOf(config).w, 3);
}

#ifndef _WIN32  // the XDG folders of Linux
TEST_F(ConfigTest, FreshAccountWithoutConfigFolderStillKeepsItsSettings) {
  setVariable("LOCALAPPDATA", nullptr);
  setVariable("HOME", path("newhome").c_str());  // no ~/.config, not even the home folder
  testing::internal::CaptureStdout();
  ConfigLoader config;
  EXPECT_TRUE(config.loadConfig());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readFile(path("newhome/.config/BRIVANE/brivane.cfg")), seedText);
}
#endif

TEST_F(ConfigTest, UnwritableFolderPrintsAndGivesDefaults) {
  writeFile(path("plainfile"), "");
  setVariable("LOCALAPPDATA", path("plainfile").c_str());
  testing::internal::CaptureStdout();
  ConfigLoader config;
  EXPECT_TRUE(config.loadConfig());
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to create INI !\n");
  EXPECT_EQ(storedOf(config), missingKeys);
  expectDefaultParams(config);
  EXPECT_TRUE(config.saveConfig());
  EXPECT_EQ(readFile(path("plainfile")), "");
}

// A settings file or lock that is no regular file is left as it is: the store holds every
// key's default and saves nothing of the run. A FIFO would hold every opening and a device
// never end a read, so a hang ends the test program rather than wait for the suite's limit.
TEST_F(ConfigTest, UnusualSettingsFilesAreLeftAlone) {
  const std::string file = settings();
  const std::string lock = file + ".lock";
  const Strings both{"brivane.cfg", "brivane.cfg.lock"};
  const struct {
    const char* name;
    const std::string& unusual;
    std::function<bool()> make;
    Strings after;  // the lock beside an unusual settings file is an ordinary one
  } cases[] = {
      {"settings folder", file, [&] { return std::filesystem::create_directory(file); }, both},
      {"lock folder", lock, [&] { return std::filesystem::create_directory(lock); }, {both[1]}},
#ifndef _WIN32  // FIFOs and devices in the file system
      {"settings FIFO", file, [&] { return mkfifo(file.c_str(), 0600) == 0; }, both},
      {"settings link to /dev/zero", file, [&] { return symlink("/dev/zero", file.c_str()) == 0; },
       both},
      {"lock FIFO", lock, [&] { return mkfifo(lock.c_str(), 0600) == 0; }, {both[1]}},
      {"lock link to /dev/full",
       lock,
       [&] { return symlink("/dev/full", lock.c_str()) == 0; },
       {both[1]}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("appdata/BRIVANE"));
    std::filesystem::create_directories(path("appdata/BRIVANE"));
    ASSERT_TRUE(c.make());
    const std::filesystem::file_type kind = std::filesystem::symlink_status(c.unusual).type();
#ifndef _WIN32
    alarm(20);
#endif
    {
      ConfigLoader config;
      EXPECT_FALSE(config.loadConfig());
      EXPECT_EQ(storedOf(config), missingKeys);
      expectDefaultParams(config);
      config.setWindowPos(1, 2, 3, 4, 0);
      EXPECT_FALSE(config.saveConfig());
    }
#ifndef _WIN32
    alarm(0);
#endif
    EXPECT_EQ(entries("appdata/BRIVANE"), c.after);
    EXPECT_EQ(std::filesystem::symlink_status(c.unusual).type(), kind);
  }
}

TEST_F(ConfigTest, ModeParameterAccessors) {
  ConfigLoader config;
  config.loadConfig();
  const float values[] = {11.0f, 12.0f, 13.0f, 14.0f};
  const struct {
    int32_t mode;
    int count;
  } modes[] = {{-1, 0}, {0, 2}, {1, 4}, {2, 3}, {3, 0}, {5, 0}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    std::vector<float> expected = paramsOf(config, m.mode);
    for (int i = 0; i < m.count; ++i) expected[i] = values[i];
    config.setLastMode(9);
    config.setModeParams(m.mode, values);
    EXPECT_EQ(config.getLastMode(), m.mode);
    EXPECT_EQ(paramsOf(config, m.mode), expected);
    if (m.count == 0) {
      EXPECT_EQ(paramsOf(config, m.mode), std::vector<float>(4, -99.0f));
    }

    config.setLastMode(9);
    config.setModeParams(m.mode, nullptr);
    EXPECT_EQ(config.getLastMode(), m.mode);
    EXPECT_EQ(paramsOf(config, m.mode), expected);
    config.getModeParams(m.mode, nullptr);  // copies nothing, and does not crash
  }
  // Mode 1 with no array and mode 5 with one touch none of the stored parameters.
  const std::vector<float> before = paramsOf(config, 1);
  config.setModeParams(1, nullptr);
  config.setModeParams(5, values);
  EXPECT_EQ(paramsOf(config, 1), before);
  EXPECT_EQ(config.getLastMode(), 5);
}

TEST_F(ConfigTest, LastPathKeepsItsFirst511Bytes) {
  ConfigLoader config;
  config.loadConfig();
  const std::string text(600, 'q');
  config.setLastPath(text.c_str());
  EXPECT_EQ(config.getLastPath(), text.substr(0, 511));
  config.setLastPath(nullptr);
  EXPECT_EQ(config.getLastPath(), text.substr(0, 511));
  config.setLastPath(config.getLastPath() + 100);
  EXPECT_EQ(config.getLastPath(), text.substr(0, 411));
  config.setLastPath("/short");
  EXPECT_STREQ(config.getLastPath(), "/short");
}

#ifndef _WIN32  // the XDG folders of Linux and an empty variable
// Where the settings file goes for each way the environment can name (or not name) a folder.
TEST_F(ConfigTest, SettingsFolder) {
  // The longest base whose settings file path still fits in 511 bytes, and one byte more.
  const size_t room = 511 - std::strlen("/BRIVANE/brivane.cfg");
  std::string fitting = folder + "/";
  for (char part = 'a'; fitting.size() < room; ++part) {
    fitting += std::string(std::min<size_t>(200, room - fitting.size()), part);
    std::filesystem::create_directories(fitting);
    if (fitting.size() < room) fitting += "/";
  }
  ASSERT_EQ(fitting.size(), room);
  const std::string tooLong = fitting + "x";
  std::filesystem::create_directories(tooLong);
  std::filesystem::create_directories(path("xdg"));

  const std::string here = path("brivane.cfg");
  const std::optional<std::string> unset;
  const struct {
    const char* name;
    std::optional<std::string> localAppData, xdg, home;
    std::string file;
  } cases[] = {
      {"LOCALAPPDATA", path("appdata"), path("xdg"), path("home"), settings()},
      {"empty LOCALAPPDATA", "", path("xdg"), path("home"), here},
      {"XDG_CONFIG_HOME", unset, path("xdg"), path("home"), path("xdg/BRIVANE/brivane.cfg")},
      {"relative XDG_CONFIG_HOME", unset, "xdg"s, path("home"),
       path("home/.config/BRIVANE/brivane.cfg")},
      {"HOME", unset, unset, path("home"), path("home/.config/BRIVANE/brivane.cfg")},
      {"nothing set", unset, unset, unset, here},
      {"longest base that fits", fitting, unset, unset, fitting + "/BRIVANE/brivane.cfg"},
      {"base too long", tooLong, unset, unset, here},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setVariable("LOCALAPPDATA", c.localAppData ? c.localAppData->c_str() : nullptr);
    setVariable("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    setVariable("HOME", c.home ? c.home->c_str() : nullptr);
    {
      ConfigLoader config;
      config.loadConfig();
      EXPECT_EQ(readFile(c.file), seedText);
    }
    std::filesystem::remove(c.file);
  }
  EXPECT_FALSE(exists(tooLong + "/BRIVANE"));
}
#endif

TEST_F(ConfigTest, HomeFolder) {
  const struct {
    const char* userProfile;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/profile", "/home/u", "/profile"},
#ifndef _WIN32  // an empty variable cannot be set there
      {"", "/home/u", ""},
#endif
      {nullptr, "/home/u", "/home/u"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    setVariable("USERPROFILE", c.userProfile);
    setVariable("HOME", c.home);
    EXPECT_EQ(userHomeDir(), c.expected);
  }
  EXPECT_EQ(folderSeparator, '/');
}

// What the first start reads from the seed.
const Stored seeded{20, 20, 790, 440, 0, 0, 1, ""};

// A settings file over 1 MiB is damaged: it moves aside under a name nothing holds yet, whole,
// and the store starts as on a first start. One of exactly 1 MiB is still read.
TEST_F(ConfigTest, OversizedFileIsMovedAsideAndTheSeedWrittenAfresh) {
  const struct {
    const char* name;
    size_t size;
    Strings taken;        // names of earlier damaged files, which stay as they are
    std::string movedTo;  // empty when the file stays
  } cases[] = {
      {"the first damaged file", 1048577, {}, "brivane.cfg.bad"},
      {"one moved before", 1048577, {"brivane.cfg.bad"}, "brivane.cfg.bad.2"},
      {"two moved before", 1048577, {"brivane.cfg.bad", "brivane.cfg.bad.2"}, "brivane.cfg.bad.3"},
      {"a free number between",
       5000000,
       {"brivane.cfg.bad", "brivane.cfg.bad.3"},
       "brivane.cfg.bad.2"},
      {"exactly 1 MiB", 1048576, {}, ""},
  };
  const std::string start = "[WINDOW]\nX=5\n;";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path("appdata/BRIVANE"));
    const std::string large = start + std::string(c.size - start.size() - 1, 'c') + "\n";
    prepare(large);
    Strings expected{"brivane.cfg", "brivane.cfg.lock"};
    for (const std::string& name : c.taken) {
      writeFile(path("appdata/BRIVANE/" + name), "earlier " + name);
      expected.push_back(name);
    }
    if (!c.movedTo.empty()) expected.push_back(c.movedTo);
    std::sort(expected.begin(), expected.end());

    testing::internal::CaptureStdout();
    ConfigLoader config;
    EXPECT_TRUE(config.loadConfig());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(entries("appdata/BRIVANE"), expected);
    for (const std::string& name : c.taken) {
      EXPECT_EQ(readFile(path("appdata/BRIVANE/" + name)), "earlier " + name);
    }
    if (c.movedTo.empty()) {
      EXPECT_EQ(readFile(settings()), large);
      EXPECT_EQ(storedOf(config).x, 5);
    } else {
      EXPECT_EQ(readFile(path("appdata/BRIVANE/" + c.movedTo)), large);
      EXPECT_EQ(readFile(settings()), seedText);
      EXPECT_EQ(storedOf(config), seeded);
    }
    expectDefaultParams(config);
  }
}

#ifndef _WIN32  // for the two processes below, which need fork
// What one window sets before it closes: every value unlike the seed's and the other window's,
// and of other lengths, so a save replaces every line the seed has.
void setWindowValues(ConfigLoader& config, int window) {
  const int32_t base = window == 0 ? 100 : 20000;
  config.setWindowPos(base + 1, base + 2, base + 3, base + 4, window + 1);
  const float scale = window == 0 ? 0.5f : 12.25f;
  const float params[][4] = {{scale, 2 * scale},
                             {3 * scale, 4 * scale, 5 * scale, 6 * scale},
                             {7 * scale, 8 * scale, 9 * scale}};
  for (int mode = 0; mode < 3; ++mode) config.setModeParams(mode, params[mode]);
  config.setLastMode(window + 1);
  config.setLastPath(window == 0 ? "/a" : "/pictures/of/the/second/window");
}

void runWindow(int window) {
  ConfigLoader config;
  config.loadConfig();
  setWindowValues(config, window);
  config.saveConfig();
}  // and the destructor saves once more

#endif

#ifndef _WIN32  // fork
// Two processes load, set and save over and over at once. Read under the lock at any moment,
// and afterwards, the file is what one of them alone would leave: never a mix of the two.
TEST_F(ConfigTest, TwoProcessesSavingAtOnceLeaveOneWholeFile) {
  std::string alone[2];
  for (int window = 0; window < 2; ++window) {
    const std::string base = path("alone" + std::to_string(window));
    std::filesystem::create_directories(base);
    setVariable("LOCALAPPDATA", base.c_str());
    runWindow(window);
    alone[window] = readFile(base + "/BRIVANE/brivane.cfg");
  }
  ASSERT_NE(alone[0], alone[1]);

  std::filesystem::create_directories(path("shared/BRIVANE"));
  setVariable("LOCALAPPDATA", path("shared").c_str());
  const std::string shared = path("shared/BRIVANE/brivane.cfg");
  const std::vector<pid_t> children = startTogether(2, [](int window) {
    for (int round = 0; round < 25; ++round) runWindow(window);
    return 0;
  });
  ASSERT_EQ(children.size(), 2u);

  int exitCodes[2] = {-1, -1};
  const auto running = [&] {
    bool any = false;
    for (int window = 0; window < 2; ++window) {
      int status = 0;
      if (exitCodes[window] >= 0) continue;
      if (waitpid(children[window], &status, WNOHANG) != children[window]) {
        any = true;
      } else {
        exitCodes[window] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
    }
    return any;
  };
  int mixed = 0;
  int looks = 0;
  for (; running(); ++looks) {
    const FileLock lock((shared + ".lock").c_str());
    const std::string now = readFile(shared);
    if (!now.empty() && now != seedText && now != alone[0] && now != alone[1]) ++mixed;
  }
  EXPECT_EQ(exitCodes[0], 0);
  EXPECT_EQ(exitCodes[1], 0);
  EXPECT_EQ(mixed, 0) << "of " << looks << " looks";
  const std::string after = readFile(shared);
  EXPECT_TRUE(after == alone[0] || after == alone[1]) << after;
  EXPECT_EQ(entries("shared/BRIVANE"), (Strings{"brivane.cfg", "brivane.cfg.lock"}));
}
#endif

}  // namespace
