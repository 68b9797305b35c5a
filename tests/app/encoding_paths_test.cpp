// Where GBK and UTF-8 text meet, the compiler keeps them apart: each path
// takes the encoding it works in and refuses the other one and plain bytes.
// The checks are made when this file compiles.
#include <string>
#include <string_view>
#include <type_traits>

#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/DoorlockResponse.h"
#include "log/LogFile.h"
#include "member/Response.h"
#include "net/MessageHandler.h"
#include "net/RequestListener.h"
#include "net/XmlRequest.h"
#include "police/BasePolice.h"
#include "police/GuestXml.h"
#include "server/Mode.h"
#include "server/OperatorDialogs.h"
#include "text/LocalText.h"
#include "text/Utf8Text.h"

namespace kq {
namespace {

// The request line: UTF-8 from the wire into the handler.
template <typename Text>
concept HandlerTakes = requires(TMessageHandler& handler, TConnection& peer, Text text) {
  handler.ProcessMessage(peer, text);
};
static_assert(HandlerTakes<Utf8View>);
static_assert(HandlerTakes<const Utf8Text&>);
static_assert(!HandlerTakes<LocalText>);
static_assert(!HandlerTakes<LocalView>);
static_assert(!HandlerTakes<std::string>);
static_assert(!HandlerTakes<std::string_view>);

// ... converted to local text once, for the log and the XML reader.
static_assert(std::is_constructible_v<TRequestDocument, TLogFile*, Utf8View>);
static_assert(!std::is_constructible_v<TRequestDocument, TLogFile*, LocalText>);
static_assert(!std::is_constructible_v<TRequestDocument, TLogFile*, std::string>);

// The response: a local document, converted to UTF-8 by the framing.
template <typename Text>
concept FramingTakes = requires(TConnection& peer, Text text) {
  SendFramedResponse(peer, text);
};
static_assert(FramingTakes<LocalText>);
static_assert(!FramingTakes<Utf8Text>);
static_assert(!FramingTakes<std::string>);
static_assert(std::is_same_v<decltype(doorlock::TResponse().ToXml()), LocalText>);
static_assert(std::is_same_v<decltype(TResponse().ToXml()), LocalText>);
static_assert(std::is_same_v<decltype(GuestToXml(TGuestRecord())), LocalText>);

// The operation log: GBK only.
template <typename Text>
concept LogTakes = requires(TLogFile& log, Text text) {
  log.WriteLog(text);
};
static_assert(LogTakes<LocalText>);
static_assert(!LogTakes<Utf8Text>);
static_assert(!LogTakes<std::string>);

// The window and standard output: UTF-8 only.
template <typename Text>
concept ViewTakes = requires(TInfoView& view, Text text) {
  view.AddLine(text);
};
static_assert(ViewTakes<Utf8View>);
static_assert(ViewTakes<const Utf8Text&>);
static_assert(!ViewTakes<LocalText>);
static_assert(!ViewTakes<std::string>);
template <typename Text>
concept DialogsTake = requires(TOperatorDialogs& dialogs, Text text) {
  dialogs.ShowMessage(text);
};
static_assert(DialogsTake<Utf8View>);
static_assert(!DialogsTake<LocalText>);
static_assert(!DialogsTake<std::string>);
template <typename Text>
concept StartTakes = requires(TRequestListener& listener, TInfoView& view, Text text) {
  StartListener(listener, 1, text, view);
};
static_assert(StartTakes<Utf8View>);
static_assert(!StartTakes<LocalText>);
static_assert(std::is_same_v<decltype(std::declval<const TMode&>().StartMessage()), Utf8View>);

// Door-lock orders, cards, journal rows, response texts and police records
// hold local text: a UTF-8 value or plain bytes must be converted or claimed.
template <typename Field, typename Value>
constexpr bool kTakes = std::is_assignable_v<Field&, Value>;
static_assert(kTakes<decltype(TIssueCardOrder::GuestName), LocalText>);
static_assert(!kTakes<decltype(TIssueCardOrder::GuestName), Utf8Text>);
static_assert(!kTakes<decltype(TIssueCardOrder::RoomNo), std::string>);
static_assert(!kTakes<decltype(TDoorlockCard::GuestName), Utf8Text>);
static_assert(!kTakes<decltype(TIssueCardRecord::GuestName), Utf8Text>);
static_assert(!kTakes<decltype(doorlock::TResponse::ResultMessage), Utf8Text>);
static_assert(!kTakes<decltype(doorlock::TResponse::ResultMessage), const char*>);
static_assert(!kTakes<decltype(TResponse::ResultMessage), Utf8Text>);
static_assert(!kTakes<decltype(TGuestRecord::Name), Utf8Text>);
static_assert(!kTakes<decltype(TGuestRecord::IdCardNo), std::string>);

}  // namespace
}  // namespace kq
