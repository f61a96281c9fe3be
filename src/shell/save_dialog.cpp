/*
 * Shows a native save dialog from whichever thread asks and returns the chosen path, or nothing
 * when the user cancels. A call on the main thread runs the dialog directly; a call from another
 * thread posts it there and blocks on a future. The list of open dialogs is used on the main
 * thread alone, so it needs no lock.
 */
#include "shell/save_dialog.hpp"

#include <gtk/gtk.h>

#include <future>

#include "shell/web_shell.hpp"

namespace rec::shell {

// Returns nothing unless the dialog is accepted with a file name that can be read as a local path.
// The extensions in the filter carry no dot: "mp3" becomes the pattern "*.mp3".
std::optional<std::filesystem::path> NativeSaveDialog::run_dialog(const std::string& title,
                                                                  const std::string& proposed_name,
                                                                  const FileFilter& filter) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
    GtkFileFilter* files = gtk_file_filter_new();
    gtk_file_filter_set_name(files, filter.name.c_str());
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(files, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, files);  // takes the floating reference

    std::optional<std::filesystem::path> chosen;
    // Listed before the nested loop starts, because dismiss can only be called from inside that
    // loop while this call waits.
    open_.push_back(dialog);
    // A nested main loop: the page's other calls are still served while the dialog is open.
    const int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    // Taken off the list before the reference is dropped below, so that dismiss never meets a
    // freed dialog.
    std::erase(open_, static_cast<void*>(dialog));
    if (response == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path, which then counts as no choice;
        // otherwise the string is ours to free.
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    g_object_unref(dialog);
    return chosen;
}

void NativeSaveDialog::dismiss() {
    // Hiding ends the nested loop without an accept response, so run_dialog returns nothing. The
    // list itself is left alone: each run_dialog removes its own entry.
    for (void* dialog : open_) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::filesystem::path> NativeSaveDialog::ask_save_path(const std::string& title,
                                                                     const std::string& proposed_name,
                                                                     const FileFilter& filter) {
    if (on_main_thread()) return run_dialog(title, proposed_name, filter);
    // From another thread: show it on the main thread and wait there for the answer.
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto result = answer->get_future();
    // The promise is shared because a std::function must be copyable and a promise is not.
    post_to_main([this, answer, title, proposed_name, filter] {
        answer->set_value(run_dialog(title, proposed_name, filter));
    });
    // Blocks until the main loop has run the dialog, so the main thread must not be waiting for
    // this caller.
    return result.get();
}

}  // namespace rec::shell
