// SPDX-License-Identifier: MIT
// The station end to end: the real zarnic binary in a real X window (a private Xvfb) against
// mx7sim on a pseudo-terminal, driven with real key and mouse events (xdotool, through the
// XTEST extension), checked in Work.db / Config.db and in the requests the simulator logged.
// Every wait is a condition polled against a deadline. A screenshot of each step goes to
// artifacts/e2e/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

bool SendCloseRequest(const std::string& ADisplay, unsigned long AWindow);  // x11_close.cpp

namespace {

const std::string kBin = ZARNIC_BIN_DIR;
constexpr const char* kPassword = "e2e-Pass";

// ---- Small helpers ---------------------------------------------------------------------

std::string ReadText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& AText) {
  std::string q = "'";
  for (char c : AText) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; its standard output, trailing blanks removed.
std::string Sh(const std::string& ACmd, int* ACode = nullptr) {
  std::string out;
  FILE* p = ::popen(ACmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (ACode) *ACode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

// Polls ACondition every 40 ms until it holds or ATimeout passes.
bool WaitFor(const std::function<bool()>& ACondition, std::chrono::milliseconds ATimeout = 10s) {
  const auto deadline = TClock::now() + ATimeout;
  for (;;) {
    if (ACondition()) return true;
    if (TClock::now() > deadline) return false;
    std::this_thread::sleep_for(40ms);
  }
}

// ---- Child processes ---------------------------------------------------------------------

class TProcess {
 public:
  TProcess() = default;
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;
  ~TProcess() { Stop(); }

  // Starts AArgv in ADir with standard output and error to ALog; with AStdinPipe the test
  // writes the child's standard input. AKeepFd stays open in the child.
  void Start(const std::vector<std::string>& AArgv, const std::string& ADir,
             const std::string& ALog, bool AStdinPipe = false, int AKeepFd = -1) {
    int in[2] = {-1, -1};
    if (AStdinPipe && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork");
    if (FPid == 0) {
      if (!ADir.empty() && ::chdir(ADir.c_str()) != 0) ::_exit(126);
      const int log = ::open(ALog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      if (AStdinPipe) {
        ::dup2(in[0], 0);
      } else {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
      }
      if (AKeepFd >= 0) ::fcntl(AKeepFd, F_SETFD, 0);
      ::setpgid(0, 0);
      std::vector<char*> argv;
      for (const auto& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (AStdinPipe) {
      ::close(in[0]);
      FStdin = in[1];
    }
    FExited = false;
  }

  pid_t Pid() const { return FPid; }

  bool Running() {
    if (FPid <= 0 || FExited) return false;
    int status = 0;
    const pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
      FExited = true;
      FCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  // The exit code once it has ended within ATimeout, else nullopt.
  std::optional<int> WaitExit(std::chrono::milliseconds ATimeout) {
    if (!WaitFor([this] { return !Running(); }, ATimeout)) return std::nullopt;
    return FCode;
  }

  void Send(const std::string& ALine) {
    const std::string s = ALine + "\n";
    if (FStdin >= 0) [[maybe_unused]] auto n = ::write(FStdin, s.data(), s.size());
  }

  void Stop() {
    if (FStdin >= 0) {
      ::close(FStdin);
      FStdin = -1;
    }
    if (!Running()) return;
    ::kill(FPid, SIGTERM);
    if (!WaitExit(3s)) {
      ::kill(FPid, SIGKILL);
      WaitExit(3s);
    }
  }

 private:
  pid_t FPid = -1;
  int FStdin = -1;
  bool FExited = true;
  int FCode = -1;
};

// ---- The controller's wire log -----------------------------------------------------------

enum : int {
  cmdReadStatus = 1,
  cmdStart = 2,
  cmdStop = 3,
  cmdReadTotals = 6,
  cmdReadParams = 7,
  cmdReset = 8,
  cmdWriteParam = 9,
  cmdSetDose = 10
};

struct TFrame {
  int Address = 0;
  int Command = 0;
  std::vector<uint8_t> Bytes;  // as received, stuffed, with CRC and trailer
};

std::vector<TFrame> ReadWire(const std::string& APath) {
  std::vector<TFrame> frames;
  std::istringstream in(ReadText(APath));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("partial", 0) == 0) continue;
    std::istringstream hex(line);
    TFrame f;
    std::string b;
    while (hex >> b) f.Bytes.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    if (f.Bytes.size() < 2) continue;
    f.Address = f.Bytes[0];
    f.Command = f.Bytes[1];
    frames.push_back(std::move(f));
  }
  return frames;
}

int CountFrames(const std::vector<TFrame>& AFrames, int AAddress, int ACommand, size_t AFrom = 0) {
  int n = 0;
  for (size_t i = AFrom; i < AFrames.size(); ++i)
    if (AFrames[i].Address == AAddress && AFrames[i].Command == ACommand) ++n;
  return n;
}

// Index of the first such frame at or after AFrom, -1 when none.
long FindFrame(const std::vector<TFrame>& AFrames, int AAddress, int ACommand, size_t AFrom = 0) {
  for (size_t i = AFrom; i < AFrames.size(); ++i)
    if (AFrames[i].Address == AAddress && AFrames[i].Command == ACommand) return static_cast<long>(i);
  return -1;
}

// Volume of a SetDose request: 10 packed-BCD digits after nozzle and kind.
int64_t DoseOf(const TFrame& AFrame) {
  int64_t v = 0;
  for (size_t i = 5; i < 10 && i < AFrame.Bytes.size(); ++i)
    v = v * 100 + (AFrame.Bytes[i] >> 4) * 10 + (AFrame.Bytes[i] & 0x0F);
  return v;
}

// ---- Databases -----------------------------------------------------------------------------

using TRow = std::vector<std::optional<std::string>>;

// Rows of a query on a database file the station has open (read-only; WAL lets us read).
std::vector<TRow> Query(const std::string& APath, const std::string& ASQL) {
  std::vector<TRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(APath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 2000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ASQL.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      TRow r;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        if (sqlite3_column_type(st, c) == SQLITE_NULL || !t)
          r.push_back(std::nullopt);
        else
          r.push_back(std::string(reinterpret_cast<const char*>(t)));
      }
      rows.push_back(std::move(r));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

int64_t Num(const std::optional<std::string>& AValue) {
  return AValue ? std::stoll(*AValue) : -1;
}

struct TOrder {
  int64_t Key = 0, DutyID = 0, TRKNo = 0, Price = 0, LitrIn = 0, CashIn = 0;
  std::optional<std::string> StopDate;
  int64_t LitrOut = -1, CashOut = -1;  // -1: NULL
};

std::vector<TOrder> Orders(const std::string& ADir) {
  std::vector<TOrder> out;
  for (const TRow& r : Query(ADir + "/Work.db",
                             "SELECT Key, DutyID, TRKNo, Price, LitrIn, CashIn, StopDate, LitrOut,"
                             " CashOut FROM Orders ORDER BY Key")) {
    TOrder o;
    o.Key = Num(r[0]);
    o.DutyID = Num(r[1]);
    o.TRKNo = Num(r[2]);
    o.Price = Num(r[3]);
    o.LitrIn = Num(r[4]);
    o.CashIn = Num(r[5]);
    o.StopDate = r[6];
    o.LitrOut = Num(r[7]);
    o.CashOut = Num(r[8]);
    out.push_back(o);
  }
  return out;
}

// ---- The simulator's view of a dispenser -------------------------------------------------

struct TSimState {
  int State = 0;
  bool Lifted = false;
  int64_t Volume = -1, Money = -1, Price = -1, TotalVolume = -1;
};

int64_t Hundredths(const std::string& AText) {
  const auto dot = AText.find('.');
  if (dot == std::string::npos) return std::stoll(AText) * 100;
  const bool neg = !AText.empty() && AText[0] == '-';
  const int64_t whole = std::llabs(std::stoll(AText.substr(0, dot)));
  std::string frac = AText.substr(dot + 1) + "00";
  const int64_t v = whole * 100 + std::stoll(frac.substr(0, 2));
  return neg ? -v : v;
}

// ---- The X display -------------------------------------------------------------------------

struct TRect {
  int X = 0, Y = 0, W = 0, H = 0;
  int CX() const { return X + W / 2; }
  int CY() const { return Y + H / 2; }
};

// ---- Fixture -------------------------------------------------------------------------------

class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
      if (Sh(std::string("command -v ") + tool).empty())
        GTEST_SKIP() << tool << " is not installed (scripts/bootstrap installs it)";
    char tmpl[] = "/tmp/zarnic-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    FRoot = tmpl;
    FDir = FRoot + "/station";
    fs::create_directories(FDir);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FShotPrefix = std::string(ZARNIC_ARTIFACTS_DIR) + "/" + info->name();
    fs::create_directories(ZARNIC_ARTIFACTS_DIR);
    for (const auto& e : fs::directory_iterator(ZARNIC_ARTIFACTS_DIR))
      if (e.path().filename().string().rfind(std::string(info->name()) + "-", 0) == 0)
        fs::remove(e.path());
    FImport = Sh("command -v import");
    StartXvfb();
  }

  void TearDown() override {
    for (auto& p : FShots) p->WaitExit(10s);
    FStation.Stop();
    FSim.Stop();
    FWm.Stop();
    FXvfb.Stop();
    if (HasFailure()) {
      std::printf("station output:\n%s\nsimulator output:\n%s\n",
                  ReadText(FRoot + "/zarnic.out").c_str(), ReadText(FRoot + "/mx7sim.out").c_str());
      std::printf("kept: %s\n", FRoot.c_str());
    } else if (!FRoot.empty()) {
      std::error_code ec;
      fs::remove_all(FRoot, ec);
    }
  }

  // A private X server on a free display.
  void StartXvfb() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FXvfb.Start({Sh("command -v Xvfb"), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                 "1280x1024x24", "-nolisten", "tcp"},
                "", FRoot + "/xvfb.out", false, fds[1]);
    ::close(fds[1]);
    std::string num;
    const auto deadline = TClock::now() + 15s;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (TClock::now() < deadline && num.find('\n') == std::string::npos) {
      char c;
      const ssize_t n = ::read(fds[0], &c, 1);
      if (n == 1)
        num += c;
      else if (n == 0)
        break;
      else
        std::this_thread::sleep_for(20ms);
    }
    ::close(fds[0]);
    ASSERT_NE(num.find('\n'), std::string::npos) << "Xvfb gave no display: "
                                                  << ReadText(FRoot + "/xvfb.out");
    FDisplay = ":" + num.substr(0, num.find('\n'));
    ::setenv("DISPLAY", FDisplay.c_str(), 1);
    ::unsetenv("XAUTHORITY");
    // The station and the layout probe draw on this display, whatever platform the caller's
    // environment names (a test run that sets the offscreen platform for everything else).
    ::unsetenv("QT_QPA_PLATFORM");
  }

  // The station's directory as the desktop launcher prepares it: language files and the
  // installation's password.
  void PrepareDirectory() {
    fs::create_directories(FDir + "/Lang");
    for (const char* f : {"Lang.Eng", "Lang.Rus"})
      fs::copy_file(std::string(ZARNIC_SOURCE_DIR) + "/Lang/" + f, FDir + "/Lang/" + f,
                    fs::copy_options::overwrite_existing);
    std::ofstream(FDir + "/Install.ini") << "InitialPassword=" << kPassword << "\n";
  }

  void Admin(const std::string& AArgs) {
    int code = 0;
    const std::string out =
        Sh(Quote(kBin + "/zarnic-admin") + " --dir " + Quote(FDir) + " " + AArgs + " 2>&1", &code);
    ASSERT_EQ(code, 0) << "zarnic-admin " << AArgs << ": " << out;
  }

  // The controller with dispensers at addresses 1..ASimCount, and a station configured for
  // dispensers 1..ACount at the same addresses, on the simulator's port.
  void StartSimulator(int ASimCount, const std::vector<std::string>& AExtra = {}) {
    std::vector<std::string> argv = {kBin + "/mx7sim", "--link", FDir + "/ttyMX7",
                                     "--addresses", "1-" + std::to_string(ASimCount),
                                     "--log", FDir + "/wire.log"};
    argv.insert(argv.end(), AExtra.begin(), AExtra.end());
    FSim.Start(argv, FDir, FRoot + "/mx7sim.out", true);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(FDir + "/ttyMX7") || !FSim.Running(); }))
        << ReadText(FRoot + "/mx7sim.out");
    ASSERT_TRUE(FSim.Running()) << ReadText(FRoot + "/mx7sim.out");
  }

  void Configure(int ACount) {
    Admin("init");
    Admin("port ./ttyMX7");
    for (int i = 1; i <= ACount; ++i) Admin("add " + std::to_string(i) + " " + std::to_string(i));
  }

  // Where the controls are for ACount panels (the layout the station computes itself).
  void ProbeLayout(int ACount) {
    int code = 0;
    const std::string out = Sh(Quote(kBin + "/e2e_layout_probe") + " " + std::to_string(ACount) +
                                   " " + Quote(FDir + "/Lang/Lang.Eng") + " 2>/dev/null",
                               &code);
    ASSERT_EQ(code, 0) << out;
    FLayout.clear();
    std::istringstream in(out);
    std::string name;
    TRect r;
    while (in >> name >> r.X >> r.Y >> r.W >> r.H) FLayout[name] = r;
    ASSERT_TRUE(FLayout.count("window")) << out;
  }

  TRect Ctl(const std::string& AName) {
    EXPECT_TRUE(FLayout.count(AName)) << "no control " << AName;
    return FLayout[AName];
  }

  void LaunchStation() {
    FStation.Start({kBin + "/zarnic"}, FDir, FRoot + "/zarnic.out");
  }

  // Starts the station and waits for its window and for the line to poll every dispenser.
  void StartStation(int ACount, int ASimCount = 0, const std::vector<std::string>& ASimExtra = {}) {
    PrepareDirectory();
    ASSERT_NO_FATAL_FAILURE(StartSimulator(ASimCount ? ASimCount : ACount, ASimExtra));
    ASSERT_NO_FATAL_FAILURE(Configure(ACount));
    LaunchStation();
    ASSERT_NO_FATAL_FAILURE(ProbeLayout(ACount));  // while the station starts
    ASSERT_NO_FATAL_FAILURE(WaitMainWindow());
    ASSERT_TRUE(WaitFor([&] {
      const auto w = Wire();
      for (int a = 1; a <= ACount; ++a)
        if (CountFrames(w, a, cmdReadParams) == 0) return false;
      return true;
    })) << "the station does not poll every dispenser";
  }

  // The station's visible windows whose title matches ATitle (an extended regular
  // expression). Titles are read as the window list shows them (_NET_WM_NAME first): a
  // drop-down list has no WM_NAME for "xdotool search --name" to match.
  std::vector<std::string> Windows(const std::string& ATitle) {
    const std::string out = Sh("xdotool search --onlyvisible --class zarnic 2>/dev/null");
    const std::regex title(ATitle, std::regex::extended);
    std::vector<std::string> ids;
    std::istringstream in(out);
    std::string id;
    while (in >> id)
      if (std::regex_search(Title(id), title)) ids.push_back(id);
    return ids;
  }

  std::string WaitWindow(const std::string& ATitle, std::chrono::milliseconds ATimeout = 10s) {
    std::string id;
    WaitFor([&] {
      const auto w = Windows(ATitle);
      if (!w.empty()) id = w.front();
      return !id.empty();
    }, ATimeout);
    return id;
  }

  // Waits until the station has shown nothing but its main window for half a second: a
  // wait window disables the main window, and clicks that arrive meanwhile are lost.
  void Settle() {
    auto quietSince = std::chrono::steady_clock::now();
    WaitFor([&] {
      if (Windows("").size() != 1) quietSince = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - quietSince >= 500ms;
    }, 10s);
  }

  void WaitMainWindow() {
    FMain = WaitWindow("MX7LINK", 15s);
    ASSERT_FALSE(FMain.empty()) << "no main window";
  }

  std::string Title(const std::string& AWindow) {
    return Sh("xdotool getwindowname " + AWindow + " 2>/dev/null");
  }

  TRect Geometry(const std::string& AWindow) {
    const std::string out = Sh("xdotool getwindowgeometry --shell " + AWindow + " 2>/dev/null");
    TRect r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = line.substr(0, eq);
      const int v = std::atoi(line.c_str() + eq + 1);
      if (k == "X") r.X = v;
      if (k == "Y") r.Y = v;
      if (k == "WIDTH") r.W = v;
      if (k == "HEIGHT") r.H = v;
    }
    return r;
  }

  // A real click at a point of a window (the pointer moves there first).
  void Click(const std::string& AWindow, int AX, int AY, int AButton = 1) {
    Sh("xdotool mousemove --window " + AWindow + " " + std::to_string(AX) + " " +
       std::to_string(AY) + " click " + std::to_string(AButton));
  }
  void ClickCtl(const std::string& AName) {
    const TRect r = Ctl(AName);
    Click(FMain, r.CX(), r.CY());
  }
  void Key(const std::string& AKeys) { Sh("xdotool key --delay 30 " + AKeys); }
  void Type(const std::string& AText) { Sh("xdotool type --delay 40 " + Quote(AText)); }

  // Waits for a message box or dialog titled ATitle (its caption), keeps a screenshot,
  // focuses it with a click on its frame area and answers with AKeys.
  void Answer(const std::string& ATitle, const std::string& AKeys, const std::string& AShot) {
    const std::string box = WaitWindow(ATitle);
    ASSERT_FALSE(box.empty()) << "no window titled " << ATitle;
    Shot(AShot);
    Click(box, 4, 4);
    Key(AKeys);
    ASSERT_TRUE(WaitFor([&] { return Windows(ATitle).empty(); })) << ATitle << " stays open";
  }

  // What a window system sends when the user clicks the close button of a window.
  void RequestClose(const std::string& AWindow) {
    ASSERT_TRUE(SendCloseRequest(FDisplay, std::stoul(AWindow)));
  }

  // A screenshot of the whole screen, taken in the background (a grab takes a good part of
  // a second on a busy machine); the step's time goes to the test's output.
  void Shot(const std::string& AStep) {
    char num[16];
    std::snprintf(num, sizeof num, "%02d", ++FShot);
    const double t = std::chrono::duration<double>(TClock::now() - FStart).count();
    std::printf("[ %6.1f s ] %s\n", t, AStep.c_str());
    std::fflush(stdout);
    auto p = std::make_unique<TProcess>();
    p->Start({FImport, "-window", "root", FShotPrefix + "-" + num + "-" + AStep + ".png"}, "",
             "/dev/null");
    FShots.push_back(std::move(p));
  }

  std::vector<TFrame> Wire() { return ReadWire(FDir + "/wire.log"); }

  // The simulator's state of the dispenser at AAddress, asked on its standard input.
  TSimState Sim(int AAddress) {
    const std::string out = FRoot + "/mx7sim.out";
    const size_t before = ReadText(out).size();
    FSim.Send("status");
    TSimState s;
    WaitFor([&] {
      const std::string text = ReadText(out);
      if (text.size() <= before) return false;
      std::istringstream in(text.substr(before));
      std::string line;
      const std::string want = "address=" + std::to_string(AAddress) + " ";
      while (std::getline(in, line)) {
        if (line.rfind(want, 0) != 0 || line.find(" fault=") == std::string::npos) continue;
        std::istringstream f(line);
        std::string kv;
        while (f >> kv) {
          const auto eq = kv.find('=');
          const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
          if (k == "state") s.State = std::stoi(v);
          if (k == "nozzle") s.Lifted = v == "up";
          if (k == "volume") s.Volume = Hundredths(v);
          if (k == "money") s.Money = Hundredths(v);
          if (k == "price") s.Price = Hundredths(v);
          if (k == "total_volume") s.TotalVolume = Hundredths(v);
        }
        return true;
      }
      return false;
    }, 5s);
    return s;
  }

  bool WaitSimState(int AAddress, int AState, std::chrono::milliseconds ATimeout = 15s) {
    return WaitFor([&] { return Sim(AAddress).State == AState; }, ATimeout);
  }

  // Types a price into panel N's price field and confirms it in the question box.
  void SetPrice(int ANumber, const std::string& APrice) {
    const size_t from = Wire().size();
    ClickCtl("price" + std::to_string(ANumber));
    Type(APrice);
    Shot("price-typed");
    Key("Return");
    ASSERT_NO_FATAL_FAILURE(Answer("^Question", "Return", "price-question"));
    ASSERT_TRUE(WaitFor([&] { return FindFrame(Wire(), ANumber, cmdWriteParam, from) >= 0; }))
        << "no WriteParam after the price was confirmed";
  }

  // Types a dose into panel N's volume ("litr") or money ("cash") field and presses Enter;
  // returns the new order once its row exists.
  TOrder EnterDose(int ANumber, const std::string& AField, const std::string& ADose) {
    const size_t before = Orders(FDir).size();
    ClickCtl(AField + std::to_string(ANumber));
    Type(ADose);
    Shot("dose-typed");
    Key("Return");
    TOrder o;
    EXPECT_TRUE(WaitFor([&] {
      const auto all = Orders(FDir);
      if (all.size() <= before) return false;
      o = all.back();
      return true;
    })) << "no order row after the dose was entered";
    // The first tick that sees the order busy records its dispensed values (NULL until then).
    EXPECT_TRUE(WaitFor([&] { return OrderByKey(o.Key).LitrOut >= 0; }))
        << "order " << o.Key << " never recorded";
    // The first tick that sees it started moves the focus to the start/stop button: only
    // after it may keys go elsewhere, or that focus move would take them. The controller is
    // started; once the poller has asked for the status again the panel knows it, and its
    // next tick (every 500 ms) moves the focus.
    EXPECT_TRUE(WaitFor([&] { return Sim(ANumber).State >= 3; })) << "order " << o.Key << " not started";
    const size_t seen = Wire().size();
    EXPECT_TRUE(WaitFor([&] { return FindFrame(Wire(), ANumber, cmdReadStatus, seen) >= 0; }))
        << "no status request after the start";
    std::this_thread::sleep_for(800ms);
    return o;
  }

  // The controller receives SetDose with AVolume and then Start, after wire position AFrom.
  void ExpectDoseThenStart(int AAddress, size_t AFrom, int64_t AVolume) {
    long dose = -1, start = -1;
    EXPECT_TRUE(WaitFor([&] {
      const auto w = Wire();
      dose = FindFrame(w, AAddress, cmdSetDose, AFrom);
      if (dose < 0) return false;
      EXPECT_EQ(DoseOf(w[static_cast<size_t>(dose)]), AVolume);
      start = FindFrame(w, AAddress, cmdStart, static_cast<size_t>(dose));
      return start > dose;
    })) << "SetDose then Start expected: SetDose at " << dose << ", Start at " << start;
  }

  // The order's row once its dispensed values equal the simulator's current ones.
  TOrder WaitRecorded(int64_t AKey, int AAddress) {
    TOrder o;
    TSimState s;
    EXPECT_TRUE(WaitFor([&] {
      s = Sim(AAddress);
      for (const TOrder& x : Orders(FDir))
        if (x.Key == AKey) o = x;
      return o.LitrOut == s.Volume && o.CashOut == s.Money;
    })) << "order " << AKey << " records " << o.LitrOut << "/" << o.CashOut
        << ", the controller shows " << s.Volume << "/" << s.Money;
    return o;
  }

  TOrder OrderByKey(int64_t AKey) {
    for (const TOrder& x : Orders(FDir))
      if (x.Key == AKey) return x;
    return {};
  }

  // Presses the start/stop button of panel N while the controller reports the fuelling
  // finished: the order gets its stop time and the transaction is reset.
  TOrder CloseOrder(int ANumber, int64_t AKey) {
    const size_t from = Wire().size();
    ClickCtl("startstop" + std::to_string(ANumber));
    TOrder o;
    EXPECT_TRUE(WaitFor([&] {
      o = OrderByKey(AKey);
      return o.StopDate.has_value();
    })) << "order " << AKey << " not closed";
    EXPECT_TRUE(WaitFor([&] { return FindFrame(Wire(), ANumber, cmdReset, from) >= 0; }))
        << "no ResetTransaction after the order was closed";
    EXPECT_TRUE(WaitSimState(ANumber, 1));
    return o;
  }

  std::string FRoot, FDir, FDisplay, FShotPrefix, FMain;
  std::map<std::string, TRect> FLayout;
  TProcess FXvfb, FSim, FStation, FWm;
  std::vector<std::unique_ptr<TProcess>> FShots;
  std::string FImport;
  TClock::time_point FStart = TClock::now();
  int FShot = 0;
};

}  // namespace

// ---- Scenarios -------------------------------------------------------------------------------

TEST_F(Station, FirstStartInAnEmptyDirectory) {
  PrepareDirectory();
  LaunchStation();
  // The fresh Config.db names the port "NONE", which is no port: the window comes up (its
  // Control tab says what to do first, its status bar "no port set") and no box about a port
  // stands in front of it.
  ASSERT_NO_FATAL_FAILURE(WaitMainWindow());
  EXPECT_TRUE(WaitWindow("^Error", 3s).empty()) << "a box before anything was configured";
  EXPECT_EQ(Windows("").size(), 1u);
  Shot("window");

  const auto pars = Query(FDir + "/Config.db", "SELECT ParValue FROM Pars WHERE ParKey='TRKCOM'");
  ASSERT_EQ(pars.size(), 1u);
  EXPECT_EQ(pars[0][0], "NONE");
  EXPECT_TRUE(Query(FDir + "/Config.db", "SELECT * FROM TRKs").empty());
  const auto duties = Query(FDir + "/Work.db", "SELECT Key, DutyID, StopDate FROM Dutys");
  ASSERT_EQ(duties.size(), 1u);
  EXPECT_EQ(duties[0][1], "1");
  EXPECT_EQ(duties[0][2], std::nullopt);
  EXPECT_TRUE(Query(FDir + "/Work.db", "SELECT * FROM Orders").empty());

  // Closing asks (string 70, caption "Question"); Cancel keeps the station running.
  RequestClose(FMain);
  ASSERT_NO_FATAL_FAILURE(Answer("^Question", "Escape", "close-question-cancel"));
  EXPECT_TRUE(FStation.Running());
  EXPECT_FALSE(Windows("MX7LINK").empty());
  RequestClose(FMain);
  ASSERT_NO_FATAL_FAILURE(Answer("^Question", "Return", "close-question-ok"));
  EXPECT_EQ(FStation.WaitExit(10s), 0);
}

TEST_F(Station, ManualOrderByVolume) {
  ASSERT_NO_FATAL_FAILURE(StartStation(2, 0, {"--flow", "60"}));
  Shot("started");
  ASSERT_NO_FATAL_FAILURE(SetPrice(1, "52.30"));
  EXPECT_TRUE(WaitFor([&] { return Sim(1).Price == 5230; }));

  const size_t from = Wire().size();
  const TOrder o = EnterDose(1, "litr", "3.00");
  EXPECT_EQ(o.TRKNo, 1);
  EXPECT_EQ(o.DutyID, 1);
  EXPECT_EQ(o.Price, 5230);
  EXPECT_EQ(o.LitrIn, 300);
  EXPECT_EQ(o.CashIn, 15690);
  EXPECT_FALSE(o.StopDate.has_value());
  ExpectDoseThenStart(1, from, 300);
  EXPECT_EQ(FindFrame(Wire(), 2, cmdSetDose, from), -1);
  ASSERT_TRUE(WaitSimState(1, 3)) << "not started";
  Shot("started-order");

  FSim.Send("lift 1");
  ASSERT_TRUE(WaitFor([&] { return OrderByKey(o.Key).LitrOut > 0; })) << "nothing recorded";
  Shot("fuelling");
  ASSERT_TRUE(WaitSimState(1, 5)) << "the dose was not reached";
  const TOrder done = WaitRecorded(o.Key, 1);
  EXPECT_EQ(done.LitrOut, 300);
  EXPECT_EQ(done.CashOut, 15690);
  Shot("finished");
  FSim.Send("hang 1");

  const TOrder closed = CloseOrder(1, o.Key);
  EXPECT_EQ(closed.LitrOut, 300);
  EXPECT_EQ(closed.CashOut, 15690);
  Shot("closed");
  EXPECT_EQ(Orders(FDir).size(), 1u);
}

TEST_F(Station, ManualOrderByMoney) {
  ASSERT_NO_FATAL_FAILURE(StartStation(2, 0, {"--flow", "60"}));
  ASSERT_NO_FATAL_FAILURE(SetPrice(2, "45.50"));
  const size_t from = Wire().size();
  const TOrder o = EnterDose(2, "cash", "100.00");
  // 100.00 at 45.50 is 2.20 litres, and the money computed back from it 100.10.
  EXPECT_EQ(o.TRKNo, 2);
  EXPECT_EQ(o.Price, 4550);
  EXPECT_EQ(o.LitrIn, 220);
  EXPECT_EQ(o.CashIn, 10010);
  ExpectDoseThenStart(2, from, 220);
  Shot("money-dose-sent");

  FSim.Send("lift 2");
  ASSERT_TRUE(WaitSimState(2, 5));
  FSim.Send("hang 2");
  const TOrder done = WaitRecorded(o.Key, 2);
  EXPECT_EQ(done.LitrOut, 220);
  EXPECT_EQ(done.CashOut, 10010);
  const TOrder closed = CloseOrder(2, o.Key);
  EXPECT_EQ(closed.LitrOut, 220);
  EXPECT_EQ(closed.CashOut, 10010);
  Shot("closed");
}

TEST_F(Station, StopInTheMiddleOfAFuelling) {
  ASSERT_NO_FATAL_FAILURE(StartStation(1, 0, {"--flow", "30"}));
  ASSERT_NO_FATAL_FAILURE(SetPrice(1, "45.50"));
  const TOrder o = EnterDose(1, "litr", "50.00");
  ASSERT_EQ(o.LitrIn, 5000);
  ASSERT_TRUE(WaitSimState(1, 3));
  FSim.Send("lift 1");
  ASSERT_TRUE(WaitFor([&] { return OrderByKey(o.Key).LitrOut >= 50; })) << "nothing recorded";
  Shot("fuelling");

  const size_t from = Wire().size();
  ClickCtl("startstop1");  // "Stop"
  ASSERT_TRUE(WaitFor([&] { return FindFrame(Wire(), 1, cmdStop, from) >= 0; })) << "no Stop";
  ASSERT_TRUE(WaitSimState(1, 5));
  const TOrder stopped = WaitRecorded(o.Key, 1);
  EXPECT_GT(stopped.LitrOut, 0);
  EXPECT_LT(stopped.LitrOut, 5000);
  Shot("stopped");
  FSim.Send("hang 1");
  // The button offers "Close order" only once a tick has shown the controller's end, and a
  // click within 0.5 s of the Stop counts as the double click's second half: the operator
  // waits for the caption.
  std::this_thread::sleep_for(1200ms);
  const TOrder closed = CloseOrder(1, o.Key);
  EXPECT_EQ(closed.LitrOut, stopped.LitrOut);
  EXPECT_EQ(closed.CashOut, stopped.CashOut);
  Shot("closed");
}

TEST_F(Station, AutomaticModeWhenTheCustomerLiftsTheNozzle) {
  ASSERT_NO_FATAL_FAILURE(StartStation(2, 0, {"--flow", "120"}));
  ClickCtl("auto1");
  Shot("automatic");
  const size_t from = Wire().size();
  FSim.Send("lift 1");
  TOrder o;
  ASSERT_TRUE(WaitFor([&] {
    const auto all = Orders(FDir);
    if (all.empty()) return false;
    o = all.back();
    return true;
  })) << "no automatic order";
  EXPECT_EQ(o.TRKNo, 1);
  EXPECT_EQ(o.LitrIn, 99999);
  ExpectDoseThenStart(1, from, 99999);
  ASSERT_TRUE(WaitFor([&] { return OrderByKey(o.Key).LitrOut >= 100; })) << "nothing recorded";
  Shot("fuelling");

  FSim.Send("hang 1");  // the customer is done
  ASSERT_TRUE(WaitSimState(1, 5));
  const TOrder done = WaitRecorded(o.Key, 1);
  EXPECT_GT(done.LitrOut, 0);
  Shot("finished");
  const TOrder closed = CloseOrder(1, o.Key);
  EXPECT_EQ(closed.LitrOut, done.LitrOut);
  // The nozzle hangs: no further order opens; dispenser 2 (manual) never got one.
  EXPECT_FALSE(WaitFor([&] { return Orders(FDir).size() > 1; }, 1500ms));
  EXPECT_EQ(FindFrame(Wire(), 2, cmdSetDose), -1);
  Shot("closed");
}

TEST_F(Station, CountersAndDutyClose) {
  // Totalizers that are not zero, so that a start sum of 0 would show.
  {
    PrepareDirectory();
    std::ofstream st(FDir + "/sim.state");
    st << "1 1 4550 0 1234500 0\n2 1 4550 0 7654321 0\n";
  }
  ASSERT_NO_FATAL_FAILURE(StartStation(2, 0, {"--flow", "120", "--state", FDir + "/sim.state"}));
  const auto closeDuty = [&](int ADuty) {
    const size_t from = Wire().size();
    Click(FMain, Ctl("tab1").CX(), Ctl("tab1").CY());
    ASSERT_TRUE(WaitFor([&] {
      const auto w = Wire();
      return FindFrame(w, 1, cmdReadTotals, from) >= 0 && FindFrame(w, 2, cmdReadTotals, from) >= 0;
    })) << "the Summary tab requested no counters";
    Settle();
    Shot("summary-duty" + std::to_string(ADuty));
    ClickCtl("closeduty");
    ASSERT_NO_FATAL_FAILURE(Answer("^Question", "Return", "close-duty" + std::to_string(ADuty)));
    ASSERT_TRUE(WaitFor([&] {
      return Query(FDir + "/Work.db", "SELECT 1 FROM Dutys WHERE DutyID=" +
                                          std::to_string(ADuty + 1) + " AND StopDate IS NULL")
                 .size() == 1;
    })) << "duty " << ADuty + 1 << " did not open";
    Settle();  // the close goes on after its commit: the duty is loaded under a wait window
    Shot("closed-duty" + std::to_string(ADuty));
    Click(FMain, Ctl("tab0").CX(), Ctl("tab0").CY());
  };
  // Duty 1 ends with the counters as they are: the start sums of duty 2.
  ASSERT_NO_FATAL_FAILURE(closeDuty(1));

  // An order on each dispenser. Both are entered before either is closed: closing an order
  // moves the focus to its panel's dose field at a later tick, which would take keys typed
  // into another panel meanwhile.
  ASSERT_NO_FATAL_FAILURE(SetPrice(1, "45.50"));
  const TOrder a = EnterDose(1, "litr", "1.50");
  ASSERT_NO_FATAL_FAILURE(SetPrice(2, "45.50"));
  const TOrder b = EnterDose(2, "cash", "20.00");
  FSim.Send("lift 1");
  FSim.Send("lift 2");
  ASSERT_TRUE(WaitSimState(1, 5));
  ASSERT_TRUE(WaitSimState(2, 5));
  FSim.Send("hang 1");
  FSim.Send("hang 2");
  WaitRecorded(a.Key, 1);
  WaitRecorded(b.Key, 2);
  CloseOrder(1, a.Key);
  CloseOrder(2, b.Key);
  ASSERT_NO_FATAL_FAILURE(closeDuty(2));

  const auto reports = Query(FDir + "/Work.db",
                             "SELECT DutyID, TRKNo, TRKStartSum, TRKStopSum, TRKItog, OrderItog,"
                             " DifItog FROM Reports ORDER BY DutyID, TRKNo");
  ASSERT_EQ(reports.size(), 4u);
  for (int trk = 1; trk <= 2; ++trk) {
    const TRow& first = reports[static_cast<size_t>(trk - 1)];
    const TRow& r = reports[static_cast<size_t>(trk + 1)];
    SCOPED_TRACE("dispenser " + std::to_string(trk));
    EXPECT_EQ(Num(r[0]), 2);
    EXPECT_EQ(Num(r[1]), trk);
    EXPECT_EQ(Num(r[2]), Num(first[3])) << "duty 2 starts where duty 1 stopped";
    const auto sum = Query(FDir + "/Work.db", "SELECT Sum(LitrOut) FROM Orders WHERE DutyID=2 AND"
                                              " TRKNo=" + std::to_string(trk));
    EXPECT_EQ(Num(r[3]) - Num(r[2]), Num(r[4]));
    EXPECT_EQ(Num(r[4]), Num(sum[0][0])) << "counter difference against the orders";
    EXPECT_EQ(Num(r[5]), Num(sum[0][0]));
    EXPECT_EQ(Num(r[6]), 0);
    EXPECT_EQ(Num(r[3]), Sim(trk).TotalVolume);
  }
  EXPECT_EQ(Num(reports[0][3]), 1234500);
  EXPECT_EQ(Num(reports[1][3]), 7654321);

  // The export sees the same report.
  const std::string csv = Sh(Quote(kBin + "/zarnic-admin") + " --dir " + Quote(FDir) + " reports");
  EXPECT_NE(csv.find(",1,12345.00,12346.50,1.50,1.50,0.00"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",2,76543.21,76543.65,0.44,0.44,0.00"), std::string::npos) << csv;
}

// The technician's windows: the shift history from the Summary counters tab after a close,
// and the line monitor by its shortcut, listing the live traffic of both dispensers.
TEST_F(Station, ShiftHistoryAndLineMonitorWindows) {
  {
    PrepareDirectory();
    std::ofstream st(FDir + "/sim.state");
    st << "1 1 4550 0 1234500 0\n2 1 4550 0 7654321 0\n";
  }
  ASSERT_NO_FATAL_FAILURE(StartStation(2, 0, {"--flow", "120", "--state", FDir + "/sim.state"}));
  Click(FMain, Ctl("tab1").CX(), Ctl("tab1").CY());
  Settle();  // the Summary tab reads the counters under a wait window
  ClickCtl("closeduty");
  ASSERT_NO_FATAL_FAILURE(Answer("^Question", "Return", "close-duty"));
  ASSERT_TRUE(WaitFor([&] {
    return Query(FDir + "/Work.db", "SELECT 1 FROM Dutys WHERE DutyID=2 AND StopDate IS NULL")
               .size() == 1;
  })) << "duty 2 did not open";
  Settle();

  ClickCtl("history");
  const std::string history = WaitWindow("^Shift history$");
  ASSERT_FALSE(history.empty()) << "no shift history window";
  std::this_thread::sleep_for(500ms);
  Shot("shift-history");
  FShots.back()->WaitExit(10s);

  // The shortcut works from any of the station's windows.
  Click(history, 4, 4);
  Key("ctrl+shift+m");
  const std::string monitor = WaitWindow("^Line monitor$");
  ASSERT_FALSE(monitor.empty()) << "no line monitor window";
  std::this_thread::sleep_for(1500ms);
  Shot("line-monitor");
  FShots.back()->WaitExit(10s);  // the picture is taken before the windows close
  // Both windows belong to the station and close without closing it.
  RequestClose(monitor);
  RequestClose(history);
  ASSERT_TRUE(WaitFor([&] { return Windows("^(Line monitor|Shift history)$").empty(); }));
  EXPECT_FALSE(Windows("MX7LINK").empty());
  // Its button on the Settings tab opens it again.
  Click(FMain, Ctl("tab2").CX(), Ctl("tab2").CY());
  ClickCtl("monitor");
  EXPECT_FALSE(WaitWindow("^Line monitor$").empty()) << "the Settings button opens no monitor";
}

TEST_F(Station, ConfigurationModeAndLanguage) {
  ASSERT_NO_FATAL_FAILURE(StartStation(2, 3));
  Click(FMain, Ctl("tab2").CX(), Ctl("tab2").CY());
  Shot("settings");
  ClickCtl("save");  // Enter setup mode
  const std::string pass = WaitWindow("^Enter password");
  ASSERT_FALSE(pass.empty()) << "no password dialog";
  Click(pass, 4, 4);
  // The password field has the focus.
  Type(kPassword);
  Shot("password");
  Key("Return");
  ASSERT_TRUE(WaitFor([&] { return Windows("^Enter password").empty(); }));
  // The line stops: a running line polls without pause (10 ms between dispensers), so a
  // wire that stays silent for 0.7 s means no poller is left.
  ASSERT_TRUE(WaitFor([&] {
    const size_t n = Wire().size();
    std::this_thread::sleep_for(700ms);
    return Wire().size() == n;
  })) << "the line still runs in setup mode";
  Shot("setup-mode");
  // Other pages cannot be chosen now: the click on the Control tab leaves the Settings page
  // up, where the next click finds the Add button.
  Click(FMain, Ctl("tab0").CX(), Ctl("tab0").CY());

  ClickCtl("add");
  const std::string dlg = WaitWindow("^Add pump");
  ASSERT_FALSE(dlg.empty()) << "no dispenser dialog";
  Click(dlg, 54, 43);  // number
  Key("ctrl+a");
  Type("3");
  Click(dlg, 201, 43);  // address
  Key("ctrl+a");
  Type("3");
  Shot("add-pump");
  Click(dlg, 45, 82);  // Save
  ASSERT_TRUE(WaitFor([&] { return Windows("^Add pump").empty(); })) << "dialog stays open";
  ASSERT_TRUE(WaitFor([&] {
    return Query(FDir + "/Config.db", "SELECT 1 FROM TRKs WHERE TRKNo=3 AND Adress=3").size() == 1;
  }));
  Shot("pump-added");

  const size_t from = Wire().size();
  ClickCtl("save");  // Leave setup mode
  ASSERT_TRUE(WaitFor([&] { return FindFrame(Wire(), 3, cmdReadStatus, from) >= 0; }))
      << "the new dispenser is not polled";
  ASSERT_TRUE(WaitFor([&] { return CountFrames(Wire(), 3, cmdReadParams, from) >= 2; }));
  Click(FMain, Ctl("tab0").CX(), Ctl("tab0").CY());
  Shot("three-panels");

  // Language: the combo on the Settings page, Russian is second in the list.
  const std::string english = Title(FMain);
  Click(FMain, Ctl("tab2").CX(), Ctl("tab2").CY());
  // Press on the combo, drag onto the second entry of the list it opens (a window of its
  // own, titled with the program's name) and release there. (A quick click lets the release
  // choose the entry under the pointer, sometimes the current one.)
  const TRect lang = Ctl("lang");
  Sh("xdotool mousemove --window " + FMain + " " + std::to_string(lang.CX()) + " " +
     std::to_string(lang.CY()) + " mousedown 1");
  const std::string list = WaitWindow("^ZARNIC$");
  ASSERT_FALSE(list.empty()) << "the language list does not open";
  const TRect g = Geometry(list);
  Shot("language-list");
  Sh("xdotool mousemove " + std::to_string(g.X + g.W / 2) + " " + std::to_string(g.Y + g.H * 3 / 4) +
     " mouseup 1");
  ASSERT_TRUE(WaitFor([&] { return Title(FMain).find("Программа") != std::string::npos; }))
      << "window title stays " << Title(FMain);
  EXPECT_NE(Title(FMain), english);
  ASSERT_TRUE(WaitFor([&] {
    const auto r = Query(FDir + "/Config.db", "SELECT ParValue FROM Pars WHERE ParKey='LangFile'");
    return !r.empty() && r[0][0] == ".\\Lang\\Lang.Rus";
  }));
  Shot("russian");
}

// Under a window manager that draws a title bar and keeps a 40-pixel panel bar free at the
// bottom, the whole window (frame, orders grid, status bar) lies inside the work area.
TEST_F(Station, WindowInsideTheWorkAreaUnderAWindowManager) {
  const std::string openbox = Sh("command -v openbox");
  if (openbox.empty()) GTEST_SKIP() << "openbox is not installed (scripts/bootstrap installs it)";
  // The panel bar: a bottom margin that the window manager leaves out of the work area.
  std::ofstream(FRoot + "/rc.xml")
      << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
         "<margins><top>0</top><bottom>40</bottom><left>0</left><right>0</right></margins>"
         "</openbox_config>\n";
  FWm.Start({openbox, "--config-file", FRoot + "/rc.xml"}, FRoot, FRoot + "/openbox.out");
  ASSERT_TRUE(WaitFor([&] {
    return Sh("xprop -root _NET_WORKAREA 2>/dev/null").find("1280, 984") != std::string::npos;
  })) << "the window manager gives no work area: " << Sh("xprop -root _NET_WORKAREA 2>&1");
  ASSERT_NO_FATAL_FAILURE(StartStation(2));
  // The client window, placed inside its frame: below a title bar, its bottom (the status
  // bar) above the panel bar, nothing beyond the right edge.
  // Where the client window really is: xwininfo's absolute position (xdotool's geometry
  // counts a reparenting window manager's frame twice).
  const auto clientRect = [&] {
    const std::string out = Sh("xwininfo -id " + FMain + " 2>/dev/null");
    TRect r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const int v = std::atoi(line.c_str() + colon + 1);
      if (line.find("Absolute upper-left X") != std::string::npos) r.X = v;
      if (line.find("Absolute upper-left Y") != std::string::npos) r.Y = v;
      if (line.find("  Width") == 0) r.W = v;
      if (line.find("  Height") == 0) r.H = v;
    }
    return r;
  };
  TRect g;
  const bool inside = WaitFor([&] {
    g = clientRect();
    return g.Y > 0 && g.Y + g.H <= 984 && g.X >= 0 && g.X + g.W <= 1280;
  }, 10s);
  Shot("window-manager");
  EXPECT_TRUE(inside) << "client at " << g.X << "," << g.Y << " size " << g.W << "x" << g.H;
  // The frame as a whole fits as well (the frame's extents as the window manager states them).
  const std::string ext = Sh("xprop -id " + FMain + " _NET_FRAME_EXTENTS 2>/dev/null");
  int l = 0, r = 0, t = 0, b = 0;
  ASSERT_EQ(std::sscanf(ext.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &l, &r, &t, &b), 4)
      << ext;
  EXPECT_GT(t, 0) << "no title bar: " << ext;
  EXPECT_GE(g.Y - t, 0);
  EXPECT_LE(g.Y + g.H + b, 984);
  EXPECT_LE(g.X + g.W + r, 1280);
  // The window fills the work area rather than leaving half of it unused.
  EXPECT_GE(g.H + t + b, 984 - 2);
}
