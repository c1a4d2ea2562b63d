// SPDX-License-Identifier: MIT
// One open serial port, used synchronously by one thread at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Raised only by the constructor: "Cannot open COM-port " + name. Code(): the system's error
// number of the failed step (errno; GetLastError on Windows), 0 when there is none.
class ECommError : public std::runtime_error {
 public:
  explicit ECommError(const std::string& APortName, int ACode = 0);
  int Code() const { return FCode; }

 private:
  int FCode;
};

// LastOpenError() of a port whose name now leads to another device than the one it had open:
// the reopen was refused. Outside the system's error numbers.
inline constexpr int kErrAnotherDevice = -1001;

// The system's own text for an error number of ECommError::Code().
std::string PortErrorReason(int ACode);

class TZMyComm {
 public:
  // Line settings as the station passes them: 9600, 256, 256, 2, 1 (odd), 0 (one stop bit), 8.
  TZMyComm(const std::string& APortName, int32_t ABaudRate, int32_t AInQueue, int32_t AOutQueue,
           int32_t ADcbFlags, uint8_t AParity, uint8_t AStopBits, uint8_t AByteSize);
  virtual ~TZMyComm();
  TZMyComm(const TZMyComm&) = delete;
  TZMyComm& operator=(const TZMyComm&) = delete;

  // Slot order of the port's interface.
  virtual int32_t SetTimeouts(int32_t AReadInterval, int32_t AReadMultiplier, int32_t AReadConstant,
                              int32_t AWriteMultiplier, int32_t AWriteConstant);
  virtual bool WriteIncomplete(const uint8_t* AData, int32_t ACount);
  virtual bool ReadIncomplete(uint8_t* ABuffer, int32_t ACount);
  virtual int32_t Write(const uint8_t* AData, int32_t ACount);
  virtual int32_t Read(uint8_t* ABuffer, int32_t ACount);
  virtual void Purge();
  virtual void SetBreak(bool AClear);

  // A port of the station's kind that is not open yet: it opens on the first Write and,
  // while the device cannot be opened, tries again at most every half second, as after an
  // unplug. For a device that is missing (or not permitted) at start: plugging it in
  // later just works. AError: why the first attempt failed (ECommError::Code()).
  static std::unique_ptr<TZMyComm> OpenLater(const std::string& APortName, int32_t ABaudRate,
                                             int32_t ADcbFlags, uint8_t AParity,
                                             uint8_t AStopBits, uint8_t AByteSize);
  // The error number of the last failed open (0 after a successful one).
  int LastOpenError() const;
  // Finds the frame a read waits for among the AReceived bytes read so far: the position
  // just behind its last byte, or 0. Only frame ends after AChecked bytes are new since the
  // previous call. AContext: what ReadFrame was given.
  using TFrameEndFn = int32_t (*)(const void* AContext, const uint8_t* AReceived,
                                  int32_t AChecked, int32_t ACount);
  // Read that also ends as soon as AFrameEnd finds the frame it waits for; returns every
  // byte read (the caller takes the frame from them). Otherwise the same as Read. A device
  // port stops reading at the frame's last byte; other ports (and Windows) read as Read does.
  virtual int32_t ReadFrame(uint8_t* ABuffer, int32_t ACount, TFrameEndFn AFrameEnd,
                            const void* AContext);
  // Where the reply can begin among the AReceived bytes read so far: the position of its
  // first byte, behind junk that cannot begin it and behind the request's own echo; ACount
  // while nothing can begin it yet.
  using TReplyBeginFn = int32_t (*)(const void* AContext, const uint8_t* AReceived,
                                    int32_t ACount);
  struct TReplyRead {
    TReplyBeginFn Begin = nullptr;     // null: every byte can begin the reply
    TFrameEndFn FrameEnd = nullptr;    // null: the read runs to the line's silence
    const void* Context = nullptr;
  };
  // The reply read of an exchange. A device port starts the read interval (the silence that
  // ends a read) only once the reply has begun: junk and the echo of the request never end
  // a read before a slow reply is in; the total time-out is unchanged. With FrameEnd it
  // also ends at the frame's last byte. Other ports (and Windows) read as ReadFrame / Read.
  virtual int32_t ReadReply(uint8_t* ABuffer, int32_t ACount, const TReplyRead& ARules);
  // Of the last ReadReply: how many of its first bytes came in while the read of the line's
  // previous reply would still have run had it waited for the silence (within the read
  // interval of that reply's last byte, after a read that ended on its frame). They belong
  // to the previous exchange's transmission.
  int32_t EarlyBytes() const { return FEarly; }
  // Bytes that Purge found still coming in or waiting from an earlier transmission and
  // discarded, in all.
  int64_t DiscardedBytes() const { return FDiscarded; }
  // Who read from the port last (a tag its user sets; the line monitor's dispenser number).
  int32_t FReaderTag = 0;

  const std::string& PortName() const { return FPortName; }
  // False once the device has gone away (until a later Write reopens it) and for ports
  // built with the protected constructor.
  bool IsOpen() const;

 protected:
  // For transports that are not an OS device (the in-process simulator, test doubles).
  explicit TZMyComm(const std::string& APortName);

  std::string FPortName;
  int64_t FDiscarded = 0;
  int32_t FEarly = 0;
#ifdef _WIN32
  void* FHandle = nullptr;  // HANDLE
#else
  int FHandle = -1;
#endif

 private:
  struct TPortState;  // OS specifics: saved settings, time-outs, reopen bookkeeping
  std::unique_ptr<TPortState> FOs;
  void MarkGone();  // the device vanished: close once, reopen from a later Write
  void TryReopen(bool ANow);  // opens a port that is not open; ANow: whatever the last try
#ifndef _WIN32
  int32_t ReadDevice(uint8_t* ABuffer, int32_t ACount, TFrameEndFn AFrameEnd,
                     const void* AContext, TReplyBeginFn ABegin = nullptr);
  void DropTrailing();
#endif
};

// The device a port name opens: on Windows "\\?\" + name; elsewhere "/dev/" + name for a
// name without "/", the path as given otherwise.
std::string PortDevicePath(const std::string& APortName);

// Appends the serial ports of this machine to AList: no duplicates (compared without
// regard to case), entries already present stay first.
void EnumComPorts(std::vector<std::string>& AList);

// The merge rule of EnumComPorts, for any source of names.
void MergePortNames(std::vector<std::string>& AList, const std::vector<std::string>& ANames);

// The registry as EnumComPorts reads it (HKEY_LOCAL_MACHINE, read only), so the walk can run
// on a made-up registry.
struct TRegValue {
  std::string Name;
  bool PlainString = false;  // REG_SZ; every other type (REG_EXPAND_SZ included) is false
  std::string Data;          // the text when PlainString
};
class TRegistryReader {
 public:
  virtual ~TRegistryReader() = default;
  // Subkey names of AKey in registry order; false when the key cannot be opened.
  virtual bool SubKeys(const std::string& AKey, std::vector<std::string>& ANames) = 0;
  // Values of AKey in registry order; false when the key cannot be opened.
  virtual bool Values(const std::string& AKey, std::vector<TRegValue>& AValues) = 0;
};
// PortName of every subkey of "\Enum\BIOS\*PNP0501", then every plain string value of
// "\hardware\devicemap\serialcomm", merged into AList by MergePortNames.
void EnumComPortsFrom(TRegistryReader& AReg, std::vector<std::string>& AList);

// The stable names of serial adapters (Linux: the links in /dev/serial/by-id, as full paths,
// sorted): a USB adapter keeps its name there when it comes back as another ttyUSBn after a
// replug. Empty where there is no such folder (and on Windows).
std::vector<std::string> ListStablePortNames(const std::string& ADir = "/dev/serial/by-id");
// Whether a port name leads to a character device now (followed through links). Windows:
// always true.
bool PortDevicePresent(const std::string& AName);

// Which adapter a serial device is: the USB identity of a tty, read from sysfs (Linux). A
// device that is no USB adapter (a pseudo-terminal, an on-board port) has Usb false.
struct TUsbIdentity {
  bool Usb = false;
  std::string Vendor, Product, Serial;  // idVendor, idProduct, serial ("" when it has none)
  std::string Interface;                // bInterfaceNumber of the tty's USB interface
  std::string UsbPath;                  // the USB device's port path, e.g. "1-2.3"
  // The same adapter: vendor, product and interface, and the serial; an adapter without a
  // serial is told by the USB port it hangs on.
  bool SameAdapter(const TUsbIdentity& AOther) const;
};
// The identity of the tty ATtyName ("ttyUSB0") under the sysfs root ASysRoot ("/sys").
TUsbIdentity UsbIdentityOf(const std::string& ASysRoot, const std::string& ATtyName);
// What the reopen of a USB adapter does, decided before anything is opened.
struct TReopenChoice {
  enum TVerdict {
    Open,     // open Path: our adapter, at its name or under another number
    Another,  // another device is at the name and ours is nowhere: refused, nothing opened
    Missing,  // ours is not plugged in
  } Verdict = Missing;
  std::string Path;
};
// AName: the port's device path (as configured; a link is followed). Our adapter AOurs is
// reopened at the name when the device there is it, else under /dev (ADevDir) at whatever
// tty it is now (the number a replug gave it). ASysRoot and ADevDir make a fake tree usable.
TReopenChoice ChooseReopen(const std::string& ASysRoot, const std::string& ADevDir,
                           const std::string& AName, const TUsbIdentity& AOurs);

// Serial devices under a sysfs tty class directory, in a stable order (by name, numbers
// compared as numbers): devices with a driver behind them, except serial_core ports whose
// "type" is 0 (no UART, the placeholders ttyS0..ttyS31 of most PCs).
std::vector<std::string> ListSysTtyPorts(const std::string& AClassDir = "/sys/class/tty");
