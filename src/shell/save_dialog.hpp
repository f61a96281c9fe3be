#pragma once
// The native save dialog (GtkFileChooserNative), modal, shown on the main thread. While it is
// open the main loop keeps serving the page, so other calls are answered meanwhile.
#include <vector>

#include "common/app_handle.hpp"

namespace rec::shell {

class NativeSaveDialog final : public SaveDialog {
public:
    std::optional<std::filesystem::path> ask_save_path(const std::string& title,
                                                       const std::string& proposed_name,
                                                       const FileFilter& filter) override;

    // At the exit: closes an open dialog as cancelled, so that the event loop can end. Main thread.
    void dismiss();

private:
    std::optional<std::filesystem::path> run_dialog(const std::string& title, const std::string& proposed_name,
                                                    const FileFilter& filter);
    std::vector<void*> open_;  // the dialogs being shown (nested calls stack up)
};

}  // namespace rec::shell
