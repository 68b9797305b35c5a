// The operation log's line for a request that gets no answer: its reason is
// Chinese GBK text for every kind of error a handler meets, with names and
// values from the request converted to GBK.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/LogFile.h"
#include "net/RequestListener.h"
#include "net/XmlRequest.h"
#include "police/GuestXml.h"
#include "support/TestSupport.h"
#include "text/DateTime.h"
#include "text/TextConversion.h"

namespace kq {
namespace {

// Reads a request the way the mode handlers do, by its type: "child" reads
// child 1 as an integer, "guest" makes a police record of the root's text as
// GenderID, "date" reads child 0 as a date and time, "fail" throws an error
// of no known kind. Answers nothing: every case here is an error.
class ReadingHandler : public TMessageHandler {
 public:
  DeviceStep ProcessMessage(TConnection&, Utf8View request) override {
    const TRequestDocument document(nullptr, request);
    const TXmlNode& root = document.Root();
    if (document.Type() == "child") RequiredChild(root, 1).IntegerValue();
    if (document.Type() == "guest") {
      TGuestRecord record;
      record.GenderID = LocalText(root.value());
      GuestToXml(record);
    }
    if (document.Type() == "date") StrToDateTime(RequiredChild(root, 0).value());
    if (document.Type() == "fail") throw std::runtime_error("磁盘\n已满");
    return {};
  }
};

TEST(RequestErrorLog, EveryErrorIsLoggedWithItsChineseReasonInGbk) {
  test::TempDir dir;
  auto log = std::make_shared<TLogFile>(dir.File("20240310.LOG"));
  TRequestListener listener([] { return std::make_unique<ReadingHandler>(); },
                            TRequestListener::Options{log});
  listener.Activate(0);
  struct Case {
    const char* request;  // UTF-8, as sent
    const char* reason;   // UTF-8 here; the log must hold it in GBK
  };
  const Case cases[] = {
      {"hello", "XML 中没有根元素"},
      {"<>", "XML 元素缺少名称"},
      {"<Req type='x'><V>1</V>", "XML 元素 Req 缺少结束标记"},
      {"<房间>101", "XML 元素 房间 缺少结束标记"},
      {"<a>x<", "XML 元素 a 中 \"<\" 之后缺少内容"},
      {"<a>x</a", "XML 元素 a 的结束标记缺少 \">\""},
      {"<a>x</b>", "XML 元素 a 的结束标记不匹配"},
      {"<Req type='child'><A/></Req>", "请求缺少第 1 个子节点（从 0 起数）"},
      {"<Req type='child'><A/><F>1 </F></Req>", "'1 ' 不是有效的整数"},
      {"<Req type='child'><A/><F>一</F></Req>", "'一' 不是有效的整数"},
      // A character GBK has not, and a control character, keep the line whole.
      {"<Req type='child'><A/><F>\xF0\x9F\x98\x80</F></Req>", "'?' 不是有效的整数"},
      {"<Req type='child'><A/><F>1\t2</F></Req>", "'1 2' 不是有效的整数"},
      {"<Req type='guest'>男</Req>", "客人记录的 GenderID '男' 不是有效的整数"},
      {"<Req type='date'><D>明天</D></Req>", "'明天' 不是有效的日期时间"},
      {"<Req type='fail'/>", "未知错误：磁盘 已满"},
  };
  test::LogCursor cursor(log->FileName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const test::Reply reply = test::Request(listener.BoundPort(), c.request);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, "");
    EXPECT_EQ(cursor.New(),
              std::vector<std::string>{Utf8ToLocal(kRequestErrorPrefix) + Utf8ToLocal(c.reason)});
  }
}

}  // namespace
}  // namespace kq
