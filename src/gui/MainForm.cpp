/*
 * Builds the main window around a serving run. CreateActions makes the actions, which the menus
 * and the tool bar then share, and every trigger runs inside Guarded. The constructor starts the
 * run through FormCreate, with listener messages reaching InfoMemo via MemoView, and FormDestroy
 * stops it only once. A close passes through closeEvent and FormCloseQuery, which asks for the
 * password unless CloseWithoutPassword has set without_password_. An accepted close emits Closed,
 * which quits the local event loop in RunMainWindow. RunMainWindow wires the termination and
 * reload signals, then stops the run explicitly before destroying the window.
 */
#include "gui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <cstdio>

#include "gui/AboutForm.h"
#include "gui/ApplicationError.h"
#include "gui/Artwork.h"
#include "gui/ChangePasswordForm.h"
#include "gui/CheckPasswordForm.h"
#include "gui/GuiSetup.h"
#include "gui/GuiText.h"
#include "gui/ReloadSignals.h"
#include "gui/TerminationSignals.h"
#include "net/RequestListener.h"
#include "server/Mode.h"
#include "server/ServerProcess.h"
#include "server/ServingRun.h"
#include "settings/SysOption.h"

namespace kq::gui {

namespace {

constexpr int kClientWidth = 857;
constexpr int kToolBarHeight = 25;
// kMemoTop is one less than kToolBarHeight, so the memo covers the tool bar's last row;
// InfoMemo->raise() keeps it on top. The client's minimum height is 24 + 401 = 425.
constexpr int kMemoTop = 24;
constexpr int kMemoHeight = 401;
constexpr int kStatusBarHeight = 21;

// The listener's start and stop messages go to the end of InfoMemo.
class MemoView : public TInfoView {
 public:
  explicit MemoView(QPlainTextEdit* memo) : memo_(memo) {}
  void AddLine(Utf8View line) override {
    // The line's bytes are passed with their size, so the text need not be zero-terminated.
    memo_->appendPlainText(
        QString::fromUtf8(line.bytes().data(), static_cast<qsizetype>(line.size())));
  }

 private:
  QPlainTextEdit* memo_;
};

// The client area below the menu bar: the tool bar follows its width.
class ClientArea : public QWidget {
 public:
  explicit ClientArea(QWidget* parent) : QWidget(parent) {}
  void SetToolBar(QToolBar* tool_bar) { tool_bar_ = tool_bar; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The tool bar is in no layout, so only this keeps it as wide as the client area; InfoMemo
    // gets no such resize.
    if (tool_bar_ != nullptr) tool_bar_->setGeometry(0, 0, width(), kToolBarHeight);
  }

 private:
  QToolBar* tool_bar_ = nullptr;
};

// An 8-pixel separator of the tool bar: an etched vertical line.
QFrame* ToolSeparator(const char* name, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QString::fromLatin1(name));
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setFixedWidth(8);
  return line;
}

// Ends the open dialogs and message boxes, innermost first; each returns to
// its caller as cancelled once the event loop unwinds.
void EndModalWidgets() {
  QWidget* previous = nullptr;
  while (QWidget* modal = QApplication::activeModalWidget()) {
    // If rejecting or closing leaves the same widget active, the loop stops instead of spinning on
    // it.
    if (modal == previous) break;  // it would not close
    previous = modal;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

}  // namespace

TMainForm::TMainForm(TServingRun& run, TOperatorDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), run_(run), dialogs_(dialogs) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("MainForm"));
  setFont(MainWindowFont());

  auto* client = new ClientArea(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setMinimumSize(kClientWidth, kMemoTop + kMemoHeight);
  setCentralWidget(client);

  CreateActions();
  CreateMenus();

  ToolBar = new QToolBar(client);
  client->SetToolBar(ToolBar);
  CreateToolBar();

  InfoMemo = new QPlainTextEdit(client);
  InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
  InfoMemo->setGeometry(0, kMemoTop, kClientWidth, kMemoHeight);
  InfoMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  InfoMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  InfoMemo->raise();

  QStatusBar* status_bar = statusBar();
  status_bar->setObjectName(QStringLiteral("StatusBar"));
  status_bar->setFixedHeight(kStatusBarHeight);

  // The window height adds the menu bar's size hint, 425 for the client area and 21 for the status
  // bar.
  resize(kClientWidth, menuBar()->sizeHint().height() + kMemoTop + kMemoHeight + kStatusBarHeight);

  info_view_ = std::make_unique<MemoView>(InfoMemo);
  FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::CreateActions() {
  const QList<QIcon> images = CommandImages();
  // The imageIndex property is stored even when it is −1; an icon is set only for indexes of 0 and
  // above, which must lie within CommandImages().
  const auto make = [&](const char* name, const QString& caption, int image_index,
                        void (TMainForm::*handler)()) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setProperty("imageIndex", image_index);
    if (image_index >= 0) action->setIcon(images[image_index]);
    connect(action, &QAction::triggered, this,
            [this, handler] { Guarded([=, this] { (this->*handler)(); }); });
    return action;
  };
  ExitAction = make("ExitAction", QStringLiteral("退出(&X)"), 3, &TMainForm::ExitActionExecute);
  OptionAction =
      make("OptionAction", QStringLiteral("选项(&O)..."), 0, &TMainForm::OptionActionExecute);
  ChangePasswordAction = make("ChangePasswordAction", QStringLiteral("更改管理员密码(&C)"), 1,
                              &TMainForm::ChangePasswordActionExecute);
  AboutAction =
      make("AboutAction", QStringLiteral("关于(&A)..."), 2, &TMainForm::AboutActionExecute);
  TestAction = make("TestAction", QStringLiteral("测试(&T)"), -1, &TMainForm::TestActionExecute);
}

void TMainForm::CreateMenus() {
  menuBar()->setObjectName(QStringLiteral("MainMenu"));
  FileMenu = menuBar()->addMenu(QStringLiteral("文件(&F)"));
  FileMenu->setObjectName(QStringLiteral("FileMenu"));
  FileMenu->addAction(ExitAction);
  ToolMenu = menuBar()->addMenu(QStringLiteral("工具(&T)"));
  ToolMenu->setObjectName(QStringLiteral("ToolMenu"));
  ToolMenu->addAction(OptionAction);
  ToolMenu->addAction(TestAction);
  ToolMenu->addSeparator();
  ToolMenu->addAction(ChangePasswordAction);
  HelpMenu = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
  HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
  HelpMenu->addAction(AboutAction);
}

void TMainForm::CreateToolBar() {
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  ToolBar->setIconSize(QSize(16, 16));
  const auto button = [this](QAction* action, const char* name) {
    ToolBar->addAction(action);
    ToolBar->widgetForAction(action)->setObjectName(QString::fromLatin1(name));
  };
  button(OptionAction, "OptionButton");
  button(ChangePasswordAction, "ChangePasswordButton");
  ToolBar->addWidget(ToolSeparator("ToolSeparator1", ToolBar));
  button(AboutAction, "HelpButton");
  ToolBar->addWidget(ToolSeparator("ToolSeparator2", ToolBar));
  button(ExitAction, "ExitButton");
}

void TMainForm::FormCreate() {
  // Not Qt's application display name: Qt would append it to every caption.
  const QString title = QString::fromUtf8(run_.Process().Mode().Title());
  SetApplicationTitle(title);
  setWindowTitle(title);
  // A start failure is caught by Guarded, so the constructor completes and the window runs without
  // a listener.
  Guarded([this] { run_.Start(*info_view_); });
}

void TMainForm::FormDestroy() {
  // RunMainWindow calls this explicitly and the destructor calls it again; the flag turns the
  // second call into a no-op.
  if (destroyed_) return;
  destroyed_ = true;
  const auto stop = [this] { run_.Stop(*info_view_); };
  if (!without_password_) {
    Guarded(stop);
    return;
  }
  // Stopped by the operating system: nobody may be there to close a box.
  try {
    stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n",
                 ApplicationErrorText(FromMessage(error.what())).toUtf8().constData());
  } catch (...) {
    std::fprintf(stderr, "Unknown error\n");
  }
}

bool TMainForm::FormCloseQuery() {
  // When a stop signal requested the close, no password is asked for.
  bool may_close = without_password_;
  if (!may_close) {
    Guarded([&] { may_close = CheckPassword(*run_.Process().sys_option, this); });
  }
  // A stop signal during the query ends the dialog and allows the close.
  return may_close || without_password_;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // Once a close has been accepted, later closes are accepted without asking again and Closed is
  // not emitted a second time.
  if (!closed_ && !FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  if (closed_) return;
  closed_ = true;
  emit Closed();
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Centring happens only on the first show; frameGeometry includes the window's decoration, so
  // the whole frame is centred.
  if (centred_) return;
  centred_ = true;
  if (QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TMainForm::CloseWithoutPassword() {
  // The flag is set before the dialogs end. A password dialog opened by a pending close query is
  // rejected and returns false, but FormCloseQuery then still allows the close through
  // without_password_.
  without_password_ = true;
  EndModalWidgets();
  close();
}

void TMainForm::Reload() {
  Guarded([this] { run_.Reload(*info_view_); });
}

// close() goes through closeEvent, so the exit command also asks for the password.
void TMainForm::ExitActionExecute() { close(); }

void TMainForm::OptionActionExecute() {
  if (!CheckPassword(*run_.Process().sys_option, this)) return;
  run_.Process().Mode().ShowOption(dialogs_);
}

void TMainForm::ChangePasswordActionExecute() {
  TSysOption& sys_option = *run_.Process().sys_option;
  // The new password can be set only after the current one is given.
  if (CheckPassword(sys_option, this)) ChangePassword(sys_option, this);
}

void TMainForm::AboutActionExecute() {
  ShowAbout(QString::fromUtf8(run_.Process().Mode().Title()));
}

void TMainForm::TestActionExecute() { run_.Process().Mode().ShowTest(run_.Process(), dialogs_); }

void RunMainWindow(TServerProcess& process, TOperatorDialogs& dialogs) {
  TServingRun run(process);
  // Instance() is null when no TTerminationSignals object exists; the signal wiring below is then
  // skipped.
  TTerminationSignals* watcher = TTerminationSignals::Instance();
  // A stop signal while the window is being created ends the error box that
  // creation may show (a failed bind); the window is then closed at once.
  QMetaObject::Connection while_creating;
  if (watcher != nullptr) {
    while_creating =
        QObject::connect(watcher, &TTerminationSignals::Received, watcher, &EndModalWidgets);
  }
  auto form = std::make_unique<TMainForm>(run, dialogs);
  // This connection only covers construction; afterwards the window's own CloseWithoutPassword
  // handles the signal.
  QObject::disconnect(while_creating);
  QEventLoop loop;
  QObject::connect(form.get(), &TMainForm::Closed, &loop, &QEventLoop::quit);
  if (watcher != nullptr) {
    QObject::connect(watcher, &TTerminationSignals::Received, form.get(),
                     &TMainForm::CloseWithoutPassword);
    // A signal that arrived before the connection was made is caught here through Arrived(), so it
    // is not lost.
    if (watcher->Arrived()) form->CloseWithoutPassword();
  }
  if (TReloadSignals* reloads = TReloadSignals::Instance()) {
    QObject::connect(reloads, &TReloadSignals::Received, form.get(), &TMainForm::Reload);
  }
  // A window already closed during creation is never shown, and the loop is not entered.
  if (!form->IsClosed()) {
    form->show();
    loop.exec();
  }
  // The run is stopped while the window and InfoMemo still exist and before EndIfRequestsRemain;
  // the destructor's later FormDestroy call then does nothing.
  form->FormDestroy();
  run.EndIfRequestsRemain(0);
  form.reset();
}

}  // namespace kq::gui
