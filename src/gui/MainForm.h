// The main window: the server's only window and the owner of its request
// listener.
#pragma once

#include <QMainWindow>
#include <memory>

class QAction;
class QMenu;
class QPlainTextEdit;
class QToolBar;

namespace kq {
class TInfoView;
class TOperatorDialogs;
class TServerProcess;
class TServingRun;
}  // namespace kq

namespace kq::gui {

// Tool bar and menu bar with the five commands, the information view
// InfoMemo and an empty status bar.
//
// Layout: the client area below the menu bar is 857 × 425 with the tool bar
// across its top (25 high) and InfoMemo fixed at 0, 24, 857 × 401 (it does
// not follow a resizing of the window); the 21-pixel status bar follows. The
// window is centred when first shown.
//
// The window shows a serving run (TServingRun): the constructor runs
// FormCreate, which gives the window and the application (ApplicationTitle,
// the error box's caption) the served mode's title and starts the run, its
// start message going to InfoMemo; a failure is shown in the application
// error box and the window goes on without a listener. Destruction runs
// FormDestroy.
//
// The Option command (after CheckPassword) and the Test command run the
// served mode's device commands, which open their dialogs through
// `dialogs`. Both do nothing when the mode has no device.
//
// Every way of closing asks CheckPassword first, except CloseWithoutPassword
// (the operating system asked the process to stop).
class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  // `run` and `dialogs` must outlive the window.
  TMainForm(TServingRun& run, TOperatorDialogs& dialogs, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Stops the run, its stop message going to InfoMemo; a failure
  // ("Terminate Thread Timeout") goes to the error box, or to standard error
  // when the window was closed without the password. Runs once; later calls
  // do nothing.
  void FormDestroy();

  // Ends every open dialog and closes the window without the password.
  void CloseWithoutPassword();

  // Re-reads Option.ini (TServingRun::Reload), its lines going to InfoMemo.
  // Open dialogs stay open.
  void Reload();

  // True once the window has accepted a close.
  bool IsClosed() const { return closed_; }

 signals:
  // The window has accepted a close.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private slots:
  void ExitActionExecute();
  void OptionActionExecute();
  void ChangePasswordActionExecute();
  void AboutActionExecute();
  void TestActionExecute();

 private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void FormCreate();
  bool FormCloseQuery();

  TServingRun& run_;
  TOperatorDialogs& dialogs_;
  std::unique_ptr<TInfoView> info_view_;
  bool closed_ = false;
  bool without_password_ = false;
  bool destroyed_ = false;
  bool centred_ = false;

  QToolBar* ToolBar;
  QPlainTextEdit* InfoMemo;
  QAction* ExitAction;
  QAction* OptionAction;
  QAction* ChangePasswordAction;
  QAction* AboutAction;
  QAction* TestAction;
  QMenu* FileMenu;
  QMenu* ToolMenu;
  QMenu* HelpMenu;
};

// The windowed run: creates the main window on a serving run of `process`,
// shows it and returns once it has been closed, then destroys it (which
// stops the run). SIGINT and SIGTERM close it without the password while a
// TTerminationSignals instance exists; SIGHUP reloads the settings (Reload)
// while a TReloadSignals instance exists.
void RunMainWindow(TServerProcess& process, TOperatorDialogs& dialogs);

}  // namespace kq::gui
