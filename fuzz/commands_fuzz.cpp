// SPDX-License-Identifier: MIT
// The command layer's reply handling: a port that answers with fuzz bytes, a sequence of
// the nine TPtnLL commands, and after every command a comparison of all fields with a
// model of what the command may store. On failure the state is 6, the success flag is
// False and nothing else changed; no nozzle table entry outside 1..8 is ever written.
//
// Input: byte 0 the bus address (byte 1 bit 0 adds 256: an address no reply can match),
// then steps of
//   op (command = op % 9), flags, nozzle, kind, 4 value bytes, reply length L, L bytes.
// Flags: 1 the L bytes are a payload to be framed (CRC, stuffing, trailer), 2 with it the
// address and command code are made right, 4 with it N is made the data count, 8 the write
// is incomplete, 16 the read claims -1 bytes, 32 the read claims 300 bytes.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PtnLL.h"
#include "fuzz_frames.h"

namespace {

[[noreturn]] void Fail(const char* AWhat) { fuzzref::Fail("commands_fuzz", AWhat); }

class TFuzzPort : public TZMyComm {
 public:
  TFuzzPort() : TZMyComm("fuzz") {}
  bool WriteIncomplete(const uint8_t* AData, int32_t ACount) override {
    Written.assign(AData, AData + ACount);
    return WriteFails;
  }
  int32_t Read(uint8_t* ABuffer, int32_t ACount) override {
    const size_t n = Reply.size() < static_cast<size_t>(ACount) ? Reply.size() : static_cast<size_t>(ACount);
    if (n) std::memcpy(ABuffer, Reply.data(), n);
    Delivered.assign(Reply.begin(), Reply.begin() + static_cast<std::ptrdiff_t>(n));
    return Claim != 0 ? Claim : static_cast<int32_t>(n);
  }
  std::vector<uint8_t> Written, Reply, Delivered;
  bool WriteFails = false;
  int32_t Claim = 0;  // 0: the number of bytes delivered
};

// Everything a command may change, as plain values.
struct TFields {
  int32_t State = csUnknown;
  bool Flag = false, LastOk = false;
  int32_t CurVolume = 0, CurMoney = 0;
  std::array<int32_t, 9> Price{}, Param3{};
  std::array<int64_t, 9> TotalVolume{}, TotalMoney{};  // 12 digits
  bool operator==(const TFields&) const = default;
};

TFields Snapshot(const TPtnLL& A) {
  TFields f;
  f.State = A.FState;
  f.Flag = A.FStatusFlag;
  f.LastOk = A.FLastCmdOk;
  f.CurVolume = A.FCurVolume;
  f.CurMoney = A.FCurMoney;
  for (size_t i = 0; i < 9; ++i) {
    f.Price[i] = A.FPrice[i];
    f.Param3[i] = A.FParam3[i];
    f.TotalVolume[i] = A.FTotalVolume[i];
    f.TotalMoney[i] = A.FTotalMoney[i];
  }
  return f;
}

struct TCommand {
  uint8_t Code;
  int RequiredN;  // -1: any N, the layout is chosen by it
};
constexpr TCommand kCommands[9] = {{1, 3}, {2, 1}, {3, 1}, {4, -1}, {6, -1},
                                   {7, -1}, {8, 1}, {9, 1}, {10, 1}};

// The model: what the command must have done with the bytes the port delivered. Returns
// whether the exchange itself worked (a reply of the command's frame came).
bool Expect(TFields& AF, int32_t AAddress, const TCommand& ACmd, uint8_t ANozzle, uint8_t AKind,
            bool AWriteFails, int32_t AClaim, const std::vector<uint8_t>& ADelivered) {
  // Only a status that does not answer means the link is gone; another failed read leaves
  // the state the last status gave.
  auto fail = [&] {
    if (ACmd.Code == 1) AF.State = csNoLink;
    AF.LastOk = false;
    return false;
  };
  int32_t n = AClaim != 0 ? AClaim : static_cast<int32_t>(ADelivered.size());
  n = n < 0 ? 0 : n > 256 ? 256 : n;
  if (AWriteFails || (n & 0xFF) == 0) return fail();
  const fuzzref::TDecoded d = fuzzref::DecodeReply(ADelivered);
  if (!d.Ok) return fail();
  const std::vector<uint8_t>& fr = d.Frame;
  const int payload = static_cast<int>(fr.size()) - 4;
  if (payload < 3 || fr[0] != AAddress || fr[1] != ACmd.Code) return fail();
  const int dn = fr[2];
  if (ACmd.RequiredN >= 0 && dn != ACmd.RequiredN) return fail();
  if (payload < 3 + dn) return fail();  // N announces more data than the frame holds
  const uint8_t* data = fr.data() + 3;
  AF.LastOk = true;
  switch (ACmd.Code) {
    case 1:
      AF.State = data[0];
      AF.Flag = (data[1] & 1) != 0;
      break;
    // A reply of a layout the decoder cannot use is no read: without the volume, or without
    // the asked kind of the asked nozzle, the command did not succeed (the state stays).
    case 4: {
      bool volume = false;
      for (int r = 0; r < (dn == 7 ? 1 : dn == 13 ? 2 : 0); ++r) {
        const uint8_t* rec = data + 1 + 6 * r;
        if (rec[0] == 1) AF.CurVolume = fuzzref::Bcd(rec + 1, 5);
        if (rec[0] == 2) AF.CurMoney = fuzzref::Bcd(rec + 1, 5);
        volume = volume || rec[0] == 1;
      }
      AF.LastOk = volume;
      break;
    }
    case 6: {
      bool asked = false;
      if (data[0] >= 1 && data[0] <= 8)
        for (int r = 0; r < (dn == 8 ? 1 : dn == 15 ? 2 : 0); ++r) {
          const uint8_t* rec = data + 1 + 7 * r;
          if (rec[0] == 1) AF.TotalVolume[data[0]] = fuzzref::Bcd64(rec + 1, 6);
          if (rec[0] == 2) AF.TotalMoney[data[0]] = fuzzref::Bcd64(rec + 1, 6);
          asked = asked || (rec[0] == AKind && (AKind == 1 || AKind == 2));
        }
      AF.LastOk = asked && data[0] == ANozzle;
      break;
    }
    case 7: {
      bool asked = false;
      if (data[0] >= 1 && data[0] <= 8)
        for (int r = 0; r < (dn == 5 ? 1 : dn == 9 ? 2 : 0); ++r) {
          const uint8_t* rec = data + 1 + 4 * r;
          if (rec[0] == 1) AF.Price[data[0]] = fuzzref::Bcd(rec + 1, 3);
          if (rec[0] == 3) AF.Param3[data[0]] = fuzzref::Bcd(rec + 1, 3);
          asked = asked || (rec[0] == AKind && (AKind == 1 || AKind == 3));
        }
      AF.LastOk = asked && data[0] == ANozzle;
      break;
    }
    default:
      break;
  }
  return true;
}

// The request on the wire: address, code, then N and the parameters; CRC and trailer right.
void CheckRequest(const std::vector<uint8_t>& AWritten, const std::vector<uint8_t>& APayload) {
  const std::vector<uint8_t> fr = fuzzref::Unstuff(AWritten);
  if (!fuzzref::ChecksOut(fr)) Fail("request frame has a wrong CRC or trailer");
  if (fr.size() != APayload.size() + 4 || !std::equal(APayload.begin(), APayload.end(), fr.begin()))
    Fail("request payload is not the command's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const int32_t address = AData[0] + ((AData[1] & 1) ? 256 : 0);
  size_t pos = 2;
  TFuzzPort port;
  TPtnLL dev(address, &port);
  TFields model = Snapshot(dev);
  if (model.State != csUnknown || model.LastOk || model.Flag) Fail("fresh object not in its initial state");

  for (int step = 0; step < 24 && pos + 9 <= ASize; ++step) {
    const uint8_t op = AData[pos], flags = AData[pos + 1], nozzle = AData[pos + 2], kind = AData[pos + 3];
    int32_t value;
    std::memcpy(&value, AData + pos + 4, 4);
    size_t len = AData[pos + 8];
    pos += 9;
    if (len > ASize - pos) len = ASize - pos;
    std::vector<uint8_t> material(AData + pos, AData + pos + len);
    pos += len;
    const TCommand& cmd = kCommands[op % 9];

    port.Reply = material;
    if ((flags & 1) && !material.empty() && material.size() <= 251) {
      TFrameBuf frame{};
      if (flags & 2) {
        if (material.size() < 2) material.resize(2);
        material[0] = static_cast<uint8_t>(address & 0xFF);
        material[1] = cmd.Code;
      }
      if ((flags & 4) && material.size() >= 3) material[2] = static_cast<uint8_t>(material.size() - 3);
      std::memcpy(&frame[1], material.data(), material.size());
      frame[0] = static_cast<uint8_t>(material.size());
      EncodeFrame(frame);
      if (frame[0] != 0) port.Reply.assign(&frame[1], &frame[1] + frame[0]);
    }
    port.WriteFails = (flags & 8) != 0;
    port.Claim = (flags & 16) ? -1 : (flags & 32) ? 300 : 0;
    port.Written.clear();
    port.Delivered.clear();

    std::vector<uint8_t> payload = {static_cast<uint8_t>(address & 0xFF), cmd.Code};
    auto params = [&](std::initializer_list<uint8_t> AParams) {
      payload.push_back(static_cast<uint8_t>(AParams.size()));
      payload.insert(payload.end(), AParams);
    };
    uint8_t bcd[5] = {};
    switch (cmd.Code) {
      case 1: dev.ReadStatus(); break;
      case 2: dev.Start(); break;
      case 3: dev.Stop(); break;
      case 4: dev.ReadCurrent(nozzle); params({nozzle}); break;
      case 6: dev.ReadTotals(nozzle, kind); params({nozzle, kind}); break;
      case 7: dev.ReadParams(nozzle, kind); params({nozzle, kind}); break;
      case 8: dev.ResetTransaction(); break;
      case 9:
        dev.WriteParam(nozzle, kind, value);
        PackBCD(value, 6, bcd);
        params({nozzle, kind, bcd[0], bcd[1], bcd[2]});
        break;
      case 10:
        dev.SetDose(nozzle, kind, value);
        PackBCD(value, 10, bcd);
        params({nozzle, kind, bcd[0], bcd[1], bcd[2], bcd[3], bcd[4]});
        break;
    }
    CheckRequest(port.Written, payload);
    const bool exchanged =
        Expect(model, address, cmd, nozzle, kind, port.WriteFails, port.Claim, port.Delivered);
    const TFields got = Snapshot(dev);
    if (!(got == model)) Fail("fields differ from what the command may store");
    if (!exchanged && cmd.Code == 1 && got.State != csNoLink) Fail("failed status without state 6");
    if (got.Price[0] || got.Param3[0] || got.TotalVolume[0] || got.TotalMoney[0])
      Fail("nozzle table entry 0 written");
  }
  return 0;
}
