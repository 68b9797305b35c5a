// Member requests end to end: a real loopback client, the request listener,
// TMemberMessageHandler, a recording device and a real log file.
#include "member/MemberMessageHandler.h"

#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/LogFile.h"
#include "member/FakeMember.h"
#include "net/RequestListener.h"
#include "support/TestSupport.h"
#include "text/LocalText.h"
#include "text/TextConversion.h"
#include "text/Utf8Text.h"
#include "xml/XmlDocument.h"

namespace kq {
namespace {

using test::FakeMember;

// This is the single zero byte that ends every response on the wire.
const std::string kNul(1, '\0');

// A response in UTF-8 with its zero byte; texts are given in UTF-8.
std::string Response(const std::string& code, const std::string& message,
                     const std::string& card_no = "", const std::string& expire = "",
                     const std::string& guest = "", const std::string& score = "",
                     const std::string& password = "") {
  // Fields are always written in this order, with Password last. Values are inserted as given, so
  // callers pass text that is already escaped, such as "12&amp;34".
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + card_no +
         "</CardNo><ExpireDate>" + expire + "</ExpireDate><GuestName>" + guest +
         "</GuestName><Score>" + score + "</Score><Password>" + password +
         "</Password></DoorResponse>" + kNul;
}

std::string ReceivedEntry(const std::string& utf8_line) {
  // Each request's first log entry is a fixed heading, then CRLF, then the received line converted
  // to local encoding.
  return Utf8ToLocal("收到消息: ") + "\r\n" + Utf8ToLocal(utf8_line);
}

// A real log file lives in a temporary directory. The listener builds a new handler from the
// factory lambda, and each handler takes whatever device HandlerDevice returns at that moment.
class MemberRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { listener_.Activate(0); }

  test::Reply Send(const std::string& line) { return test::Request(listener_.BoundPort(), line); }

  // Log entries written since the last call.
  std::vector<std::string> NewLogEntries() { return log_entries_.New(); }

  // What the next handlers get as MemberDevice (null: absent).
  void SetHandlerDevice(std::shared_ptr<TBaseMember> device) {
    // The listener's threads call the factory while the test thread may be swapping the device, so
    // both sides lock the mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    handler_device_ = std::move(device);
  }
  std::shared_ptr<TBaseMember> HandlerDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_device_;
  }

  // Declaration order matters: log_ uses dir_, log_entries_ uses log_, and the factory uses mutex_
  // and handler_device_. Because members are destroyed in reverse order, listener_ stops before
  // any of them go away.
  test::TempDir dir_;
  std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(dir_.File("20240102.LOG"));
  std::shared_ptr<FakeMember> device_ = std::make_shared<FakeMember>();
  // The cursor remembers how far it has read, so each NewLogEntries call returns only the entries
  // written since the previous call.
  test::LogCursor log_entries_{log_->FileName};
  std::mutex mutex_;
  std::shared_ptr<TBaseMember> handler_device_ = device_;  // guarded by mutex_
  TRequestListener listener_{
      [this] { return std::make_unique<TMemberMessageHandler>(log_, HandlerDevice()); }};
};

TEST_F(MemberRequestTest, ReadExampleByteForByte) {
  device_->AnswerRead(true, {"12345678", "", "", "", ""});
  const std::string line = R"(<Req type="ReadMemberCard"><V>17</V><V>1</V><V>11</V></Req>)";
  // The second child "1" becomes flag true and the third child "11" becomes channel 11.
  const test::Reply reply = Send(line);

  const std::string expected =
      "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
      "\xE8\xAF\xBB\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F"
      "</ResultMessage><CardNo>12345678</CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
      "<Score></Score><Password></Password></DoorResponse>" +
      kNul;
  EXPECT_TRUE(reply.closed);
  // The size is checked on its own so a length mismatch is easy to spot; it counts the trailing
  // zero byte.
  EXPECT_EQ(reply.bytes.size(), 233u);
  EXPECT_EQ(reply.bytes, expected);

  const auto calls = device_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "ReadCard");
  EXPECT_TRUE(calls[0].flag);
  EXPECT_EQ(calls[0].channel, 11);

  // Log entries are compared as raw local-encoding bytes.
  EXPECT_EQ(NewLogEntries(),
            (std::vector<std::string>{
                "\xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2: \r\n" + line,  // 收到消息
                "\xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6\xA3\xAC\xBF\xA8\xBA\xC5\xCE\xAA\xA3\xBA"
                "12345678",  // 读卡成功，卡号为：
            }));
}

TEST_F(MemberRequestTest, WriteExampleByteForByte) {
  // A failed write still echoes the card number. The request has no sixth child, so the channel
  // falls back to -1, and each empty <V/> becomes an empty extra.
  device_->AnswerWrite(false);
  const std::string line =
      R"(<Req type="WriteMemberCard"><V>17</V><V>12345678</V><V/><V/><V/></Req>)";
  const test::Reply reply = Send(line);

  const std::string expected =
      "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>"
      "\xE5\x86\x99\xE5\x8D\xA1\xE5\xA4\xB1\xE8\xB4\xA5"
      "</ResultMessage><CardNo>12345678</CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
      "<Score></Score><Password></Password></DoorResponse>" +
      kNul;
  EXPECT_EQ(reply.bytes, expected);

  const auto calls = device_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "WriteCard");
  EXPECT_EQ(calls[0].card_no, "12345678");
  EXPECT_EQ(calls[0].extra1, "");
  EXPECT_EQ(calls[0].extra2, "");
  EXPECT_EQ(calls[0].extra3, "");
  EXPECT_EQ(calls[0].channel, -1);

  EXPECT_EQ(NewLogEntries(), (std::vector<std::string>{
                                 ReceivedEntry(line),
                                 "\xD0\xB4\xBF\xA8\xCA\xA7\xB0\xDC,\xBF\xA8\xBA\xC5\xCE\xAA:"
                                 "12345678",  // 写卡失败,卡号为:
                             }));
}

// Parse and validation failures give no response, no device call and only the received-message
// entry in the log. An absent device gives 500 without any device call. A device that throws gives
// no response and no result entry.
TEST_F(MemberRequestTest, EveryOutcomeOfTheFailureTable) {
  enum class Device { kSucceeds, kFails, kThrows, kAbsent };
  const std::string write = R"(<Req type="WriteMemberCard"><V>0</V><V>8001</V><V/><V/><V/></Req>)";
  const std::string read = R"(<Req type="ReadMemberCard"><V>0</V><V>0</V></Req>)";
  const TReadCardResult filled{"8001", "pw", "2030-01-01", "guest", "9"};
  // log_after holds UTF-8 text and is converted to local encoding before being compared.
  struct Case {
    const char* name;
    std::string line;
    Device device;
    std::optional<std::string> response;  // nullopt: none at all
    size_t device_calls;
    std::vector<std::string> log_after;  // entries after the received-message entry (UTF-8)
  };
  const Case cases[] = {
      {"empty text", "", Device::kSucceeds, std::nullopt, 0, {}},
      {"invalid UTF-8",
       "<Req type=\"ReadMemberCard\"><V>0</V><V>1</V></Req>\xC3",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"not XML", "hello", Device::kSucceeds, std::nullopt, 0, {}},
      {"unclosed root",
       R"(<Req type="ReadMemberCard"><V>0</V><V>1</V>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"wrong close tag",
       R"(<Req type="ReadMemberCard"><V>0</V><V>1</V></Res>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"type missing", R"(<Req><V>0</V><V>1</V></Req>)", Device::kSucceeds, std::nullopt, 0, {}},
      {"type empty",
       R"(<Req type=""><V>0</V><V>1</V></Req>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"type in other case",
       R"(<Req type="readmembercard"><V>0</V><V>1</V></Req>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"unknown type",
       R"(<Req type="EraseMemberCard"><V>0</V><V>1</V></Req>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"write with four children",
       R"(<Req type="WriteMemberCard"><V>0</V><V>8001</V><V/><V/></Req>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"read with one child",
       R"(<Req type="ReadMemberCard"><V>1</V></Req>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"read flag not an integer",
       R"(<Req type="ReadMemberCard"><V>0</V><V>one</V></Req>)",
       Device::kSucceeds,
       std::nullopt,
       0,
       {}},
      {"write, device absent",
       write,
       Device::kAbsent,
       Response("500", "写卡失败", "8001"),
       0,
       {"写卡失败,卡号为:8001"}},
      {"read, device absent", read, Device::kAbsent, Response("500", "读卡失败"), 0, {"读卡失败"}},
      {"write, device fails",
       write,
       Device::kFails,
       Response("500", "写卡失败", "8001"),
       1,
       {"写卡失败,卡号为:8001"}},
      {"read, device fails (outputs not copied)",
       read,
       Device::kFails,
       Response("500", "读卡失败"),
       1,
       {"读卡失败"}},
      {"write, device throws", write, Device::kThrows, std::nullopt, 1, {}},
      {"read, device throws", read, Device::kThrows, std::nullopt, 1, {}},
      {"write succeeds",
       write,
       Device::kSucceeds,
       Response("200", "写卡成功", "8001"),
       1,
       {"写卡成功,卡号为:8001"}},
      {"read succeeds, Password last",
       read,
       Device::kSucceeds,
       Response("200", "读卡成功", "8001", "2030-01-01", "guest", "9", "pw"),
       1,
       {"读卡成功，卡号为：8001"}},
  };
  // This skips past any earlier entries so the first case sees only its own.
  NewLogEntries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t calls_before = device_->Calls().size();
    // The device must be set before Send, because the handler picks up its device when it is
    // created for this connection.
    SetHandlerDevice(c.device == Device::kAbsent ? nullptr : device_);
    // kThrows also answers "not ok", but the throw happens before the answer is used, so the
    // answer makes no difference.
    device_->AnswerWrite(c.device == Device::kSucceeds);
    device_->AnswerRead(c.device == Device::kSucceeds, filled);
    device_->ThrowInCalls(c.device == Device::kThrows);

    const test::Reply reply = Send(c.line);
    EXPECT_TRUE(reply.closed);
    // When no response is sent, the reply is zero bytes followed by the close.
    EXPECT_EQ(reply.bytes, c.response.value_or(""));
    // Device calls build up across cases, so only the increase caused by this case is checked.
    EXPECT_EQ(device_->Calls().size() - calls_before, c.device_calls);
    std::vector<std::string> expected_log{ReceivedEntry(c.line)};
    for (const std::string& entry : c.log_after) expected_log.push_back(Utf8ToLocal(entry));
    EXPECT_EQ(NewLogEntries(), expected_log);
  }
}

// The second node is the flag and the third is the channel. A flag that cannot be read refuses the
// whole request, while a channel that cannot be read falls back to -1. Extra children are ignored.
TEST_F(MemberRequestTest, ReadChildrenArePickedByPosition) {
  struct Case {
    std::string children;      // inside <Req type="ReadMemberCard">
    std::optional<bool> flag;  // nullopt: no response, no device call
    int32_t channel;
  };
  const Case cases[] = {
      {"<V>0</V><V>1</V>", true, -1},
      {"<V>0</V><V>01</V>", true, -1},
      {"<V>0</V><V>+1</V>", true, -1},
      {"<V>0</V><V>$1</V>", true, -1},
      {"<V>0</V><V> 1</V>", true, -1},
      {"<V>0</V><V>   1</V>", true, -1},
      {"<V>0</V><V>0x1</V>", true, -1},
      {"<V>0</V><V>0</V>", false, -1},
      {"<V>0</V><V>2</V>", false, -1},
      {"<V>0</V><V>-1</V>", false, -1},
      {"<V>0</V><V>1 </V>", std::nullopt, 0},
      {"<V>0</V><V>1.0</V>", std::nullopt, 0},
      {"<V>0</V><V></V>", std::nullopt, 0},
      {"<V>0</V><V/>", std::nullopt, 0},
      {"<V>0</V><V>&#49;</V>", std::nullopt, 0},  // integers are read raw
      {"<V>0</V><V>1</V><V>11</V>", true, 11},
      {"<V>0</V><V>1</V><V> 11</V>", true, 11},
      {"<V>0</V><V>1</V><V>$B</V>", true, 11},
      {"<V>0</V><V>1</V><V>abc</V>", true, -1},
      {"<V>0</V><V>1</V><V>11 </V>", true, -1},
      {"<V>0</V><V>1</V><V></V>", true, -1},
      // Every node the reader keeps takes a position; the leading text does not.
      {"<!--c--><V>1</V><V>11</V>", true, 11},
      {"<V>0</V><![CDATA[1]]><V>11</V>", true, 11},
      {"<V>0</V>1<V>11</V>", true, 11},
      {"<V>0</V><?pi x?><V>1</V>", std::nullopt, 0},
      {"lead<V>0</V><V>1</V><V>11</V>", true, 11},
      {"<A>0</A><B>1</B><C>11</C><D>extra</D>", true, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    const size_t calls_before = device_->Calls().size();
    // Outputs are set again before every case, so each response carries CardNo 8001.
    device_->AnswerRead(true, {"8001", "", "", "", ""});
    const test::Reply reply = Send("<Req type=\"ReadMemberCard\">" + c.children + "</Req>");
    const auto calls = device_->Calls();
    // A refused request gives no bytes and no new device call.
    if (!c.flag) {
      EXPECT_EQ(reply.bytes, "");
      EXPECT_EQ(calls.size(), calls_before);
      continue;
    }
    EXPECT_EQ(reply.bytes, Response("200", "读卡成功", "8001"));
    ASSERT_EQ(calls.size(), calls_before + 1);
    EXPECT_EQ(calls.back().flag, *c.flag);
    EXPECT_EQ(calls.back().channel, c.channel);
  }
}

// Position 1 is the card number, taken with its spaces kept. Positions 2 to 4 are the extras,
// where known entities are decoded and unknown ones stay as written. Position 5 is the channel,
// and any node type can fill a position.
TEST_F(MemberRequestTest, WriteChildrenArePickedByPosition) {
  struct Case {
    std::string children;  // inside <Req type="WriteMemberCard">
    FakeMember::Call call;
    std::string echoed;  // CardNo in the response, UTF-8 as sent
  };
  const Case cases[] = {
      {"<V>0</V><V> 8001 </V><V>a</V><V>b</V><V>c</V>",
       {"WriteCard", " 8001 ", "a", "b", "c", false, -1},
       " 8001 "},
      {"<V>0</V><V>8001</V><V/><V/><V/><V>11</V>",
       {"WriteCard", "8001", "", "", "", false, 11},
       "8001"},
      {"<V>0</V><V>8001</V><V/><V/><V/><V>abc</V>",
       {"WriteCard", "8001", "", "", "", false, -1},
       "8001"},
      {"<V>0</V><V>8001</V><V/><V/><V/><V>11 </V>",
       {"WriteCard", "8001", "", "", "", false, -1},
       "8001"},
      {"<V>0</V><V>8001</V><V>&lt;x&gt;</V><V>&#65;</V><V>&bogus;</V>",
       {"WriteCard", "8001", "<x>", "A", "&bogus;", false, -1},
       "8001"},
      {"<!--c--><V>8001</V><V>e1</V><V>e2</V><V>e3</V>",
       {"WriteCard", "8001", "e1", "e2", "e3", false, -1},
       "8001"},
      {"<V>0</V><!--c8--><V/><V/><V/>", {"WriteCard", "c8", "", "", "", false, -1}, "c8"},
      {"<RequestID>5</RequestID><N>8001</N><X/><Y/><Z/>",
       {"WriteCard", "8001", "", "", "", false, -1},
       "8001"},
      {"<V>0</V><V>会员8001</V><V/><V/><V/>",
       {"WriteCard", Utf8ToLocal("会员8001"), "", "", "", false, -1},
       "会员8001"},
  };
  NewLogEntries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.children);
    const size_t calls_before = device_->Calls().size();
    const test::Reply reply = Send("<Req type=\"WriteMemberCard\">" + c.children + "</Req>");
    EXPECT_EQ(reply.bytes, Response("200", "写卡成功", c.echoed));
    const auto calls = device_->Calls();
    ASSERT_EQ(calls.size(), calls_before + 1);
    EXPECT_EQ(calls.back().card_no, c.call.card_no);
    EXPECT_EQ(calls.back().extra1, c.call.extra1);
    EXPECT_EQ(calls.back().extra2, c.call.extra2);
    EXPECT_EQ(calls.back().extra3, c.call.extra3);
    EXPECT_EQ(calls.back().channel, c.call.channel);
    // Each request leaves exactly two entries: the received message and the success line ending
    // with the card number.
    const auto entries = NewLogEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], Utf8ToLocal("写卡成功,卡号为:") + c.call.card_no);
  }
}

TEST_F(MemberRequestTest, TypeAttributeIsTrimmedAndItsNameFoundInAnyCase) {
  // This string begins with ">" so that every start-tag variant below can leave its own tag open.
  const std::string children = "><V>0</V><V>1</V></Req>";
  // Accepted forms: the attribute name in any case, single, double or no quotes, spaces around
  // "=", and leading or trailing spaces and control characters. When type appears twice, only the
  // first one counts.
  const char* accepted[] = {
      R"(<Req type="ReadMemberCard")",
      R"(<Req TYPE="ReadMemberCard")",
      R"(<Req Type='ReadMemberCard')",
      R"(<Req type=ReadMemberCard)",
      R"(<Req type = "ReadMemberCard")",
      "<Req type=\" \tReadMemberCard\x01\x1f \"",
      R"(<Req a="1" type="ReadMemberCard" type="x")",
  };
  for (const char* start : accepted) {
    SCOPED_TRACE(start);
    EXPECT_EQ(Send(start + children).bytes, Response("200", "读卡成功"));
  }
  // Refused forms: a space inside the name, an extra character, a different attribute name, and a
  // wrong value in the first of two type attributes.
  const char* refused[] = {
      R"(<Req type="Read MemberCard")",
      R"(<Req type="ReadMemberCard!")",
      R"(<Req kind="ReadMemberCard")",
      R"(<Req type="x" type="ReadMemberCard")",
  };
  for (const char* start : refused) {
    SCOPED_TRACE(start);
    EXPECT_EQ(Send(start + children).bytes, "");
  }
}

TEST_F(MemberRequestTest, ValuesAreEscapedInTheResponse) {
  // A card number holding "&" reaches the device unescaped and comes back
  // escaped, so the response stays well-formed.
  test::Reply reply =
      Send(R"(<Req type="WriteMemberCard"><V>0</V><V>12&amp;34</V><V/><V/><V/></Req>)");
  EXPECT_EQ(device_->Calls().back().card_no, "12&34");
  EXPECT_EQ(reply.bytes, Response("200", "写卡成功", "12&amp;34"));
  EXPECT_EQ(NewLogEntries().back(), Utf8ToLocal("写卡成功,卡号为:") + "12&34");

  // Characters XML cannot carry come back as "?": a zero byte would end the
  // response early for a client reading up to the first zero byte. Tab, CR
  // and LF are allowed and stay.
  device_->AnswerWrite(false);
  reply = Send(
      R"(<Req type="WriteMemberCard"><V>0</V><V>1&#0;2&#1;&#31;&#9;&#10;&#13;</V><V/><V/><V/></Req>)");
  EXPECT_EQ(reply.bytes, Response("500", "写卡失败", "1?2??\t\n\r"));
  // The only zero byte is the one that ends the response.
  EXPECT_EQ(reply.bytes.find('\0'), reply.bytes.size() - 1);
  device_->AnswerWrite(true);

  // Values holding tags cannot forge elements.
  const TReadCardResult forged{"<a>&", "</Password><ResultCode>200", "x>y", Utf8ToLocal("张三"),
                               "1 < 2"};
  device_->AnswerRead(true, forged);
  reply = Send(R"(<Req type="ReadMemberCard"><V>0</V><V>1</V></Req>)");
  EXPECT_EQ(reply.bytes,
            Response("200", "读卡成功", "&lt;a&gt;&amp;", "x&gt;y", "\xE5\xBC\xA0\xE4\xB8\x89",
                     "1 &lt; 2", "&lt;/Password&gt;&lt;ResultCode&gt;200"));

  ASSERT_FALSE(reply.bytes.empty());
  TXmlDocument document;
  // The zero byte is dropped and the text converted to local encoding before parsing the response
  // again.
  document.LoadFromText(Utf8ToLocal(reply.bytes.substr(0, reply.bytes.size() - 1)));
  const TXmlNode* root = document.RootElement();
  // Exactly eight children shows that the injected tags created no extra elements, and each value
  // parses back to the original text.
  ASSERT_EQ(root->ChildCount(), 8);
  EXPECT_EQ(root->Child(3)->TextValue(), forged.CardNo);
  EXPECT_EQ(root->Child(4)->TextValue(), forged.ExpireDate);
  EXPECT_EQ(root->Child(5)->TextValue(), forged.GuestName);
  EXPECT_EQ(root->Child(6)->TextValue(), forged.Score);
  EXPECT_EQ(root->Child(7)->TextValue(), forged.Password);
}

TEST_F(MemberRequestTest, ConcurrentRequestsNeverOverlapInsideTheDevice) {
  // Each device call takes 1 ms, long enough for overlapping calls to raise MaxInside.
  device_->SetCallTime(std::chrono::milliseconds(1));
  constexpr int kClients = 32;
  constexpr int kEach = 8;
  std::vector<std::future<int>> clients;
  for (int client = 0; client < kClients; ++client) {
    clients.push_back(std::async(std::launch::async, [this, client] {
      int ok = 0;
      for (int i = 0; i < kEach; ++i) {
        // Card numbers are unique per request; for example, client 3 on its fifth request (i = 4)
        // writes "304". Writes and reads alternate.
        const std::string card = std::to_string(client * 100 + i);
        const bool write = (client + i) % 2 == 0;
        const test::Reply reply =
            write ? Send("<Req type=\"WriteMemberCard\"><V/><V>" + card + "</V><V/><V/><V/></Req>")
                  : Send(R"(<Req type="ReadMemberCard"><V/><V>1</V></Req>)");
        const std::string expected =
            write ? Response("200", "写卡成功", card) : Response("200", "读卡成功");
        // A reply counts only if the connection closed and the bytes match exactly.
        if (reply.closed && reply.bytes == expected) ++ok;
      }
      return ok;
    }));
  }
  for (auto& client : clients) EXPECT_EQ(client.get(), kEach);
  EXPECT_EQ(device_->Calls().size(), static_cast<size_t>(kClients * kEach));
  // A value of 1 shows that no two of the 256 calls were ever inside the device together.
  EXPECT_EQ(device_->MaxInside(), 1);
  // Every request left exactly its two log entries, none mixed.
  EXPECT_EQ(NewLogEntries().size(), static_cast<size_t>(2 * kClients * kEach));
}

TEST_F(MemberRequestTest, SlowCardOperationDoesNotStallOtherConnections) {
  // Hold keeps the first read waiting inside the device. WaitForCalls makes sure it has arrived
  // there before the second request is sent.
  device_->Hold();
  auto slow = std::async(std::launch::async, [this] {
    return Send(R"(<Req type="ReadMemberCard"><V/><V>1</V></Req>)");
  });
  ASSERT_TRUE(device_->WaitForCalls(1));
  // Requests that need no card call are answered meanwhile.
  SetHandlerDevice(nullptr);
  EXPECT_EQ(Send(R"(<Req type="ReadMemberCard"><V/><V>1</V></Req>)").bytes,
            Response("500", "读卡失败"));
  device_->Release();
  // The default read outputs are empty, so the response has an empty CardNo.
  EXPECT_EQ(slow.get().bytes, Response("200", "读卡成功"));
}

// The handler without the network: a connection whose Write fails.
class FailingConnection : public TConnection {
 public:
  void Write(std::string_view bytes) override {
    // Every attempted write is recorded before the throw, so the test can count how many writes
    // the handler tried.
    writes.emplace_back(bytes);
    throw std::runtime_error("Connection reset by peer");
  }
  std::vector<std::string> writes;
};

// The exception from Write must not escape the handler. The whole response, zero byte included,
// goes out in a single Write, and the result still reaches the log.
TEST(MemberMessageHandler, WriteErrorsAreSwallowedAndTheResponseGoesInOneWrite) {
  test::TempDir dir;
  auto log = std::make_shared<TLogFile>(dir.File("x.LOG"));
  auto device = std::make_shared<FakeMember>();
  device->AnswerRead(true, {"8001", "", "", "", ""});
  TMemberMessageHandler handler(log, device);
  FailingConnection connection;
  EXPECT_NO_THROW(ProcessWholeMessage(
      handler, connection, Utf8View("<Req type=\"ReadMemberCard\"><V>0</V><V>1</V></Req>")));
  ASSERT_EQ(connection.writes.size(), 1u);
  EXPECT_EQ(connection.writes[0], Response("200", "读卡成功", "8001"));
  EXPECT_EQ(test::LogEntries(log->FileName).back(), Utf8ToLocal("读卡成功，卡号为：8001"));
}

TEST(MemberMessageHandler, ResponseDocumentPutsPasswordLast) {
  TResponse response;
  // ToXml writes no zero byte, so one is added to compare against Response.
  EXPECT_EQ(Utf8FromLocal(response.ToXml()).bytes() + kNul, Response("", ""));
  // Fields are set here in a different order from the output, which shows that ToXml's order is
  // fixed, with Password last.
  response.RequestID = "r";
  response.ResultCode = "c";
  response.ResultMessage = LocalFromUtf8("读卡成功");
  response.CardNo = "n";
  response.Password = "p";
  response.ExpireDate = "e";
  response.GuestName = Utf8ToLocal("张三");
  response.Score = "s";
  EXPECT_EQ(Utf8FromLocal(response.ToXml()).bytes(),
            "<DoorResponse><RequestID>r</RequestID><ResultCode>c</ResultCode><ResultMessage>"
            "读卡成功</ResultMessage><CardNo>n</CardNo><ExpireDate>e</ExpireDate><GuestName>"
            "张三</GuestName><Score>s</Score><Password>p</Password></DoorResponse>");
}

}  // namespace
}  // namespace kq
