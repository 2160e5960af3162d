// What the window asks of the desktop it runs on: open an address, put text on the clipboard, show a folder.
// Each system implements this (platform/<system>/). Failures are silent: the action simply does not happen.
#pragma once

#include <memory>

#include <QString>
#include <QUrl>

namespace tovra::DesktopActions {

// Hands the address to the user's default handler for its scheme (the browser for http).
void openUrl(const QUrl& url);
// Puts plain text on the clipboard; nothing when the application has no windowing system.
void setClipboardText(const QString& text);

// Shows folders in the desktop's file manager. May answer later; keep it for as long as reveals can run.
class FolderRevealer {
  public:
    FolderRevealer();
    ~FolderRevealer();
    FolderRevealer(const FolderRevealer&) = delete;
    FolderRevealer& operator=(const FolderRevealer&) = delete;

    void reveal(const QString& path);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovra::DesktopActions
