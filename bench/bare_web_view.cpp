// The web engine alone: a window with a web view showing one small built-in page, drawn the way
// the program draws its page. bench/first_window.py times it from the start to the page on the
// screen, beside the program, to show how much of the program's first window is the engine's own
// start. It reads no files and runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/web_renderer.hpp"

int main(int argc, char** argv) {
    rec::shell::choose_web_engine_environment();
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 560);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    // One magenta fill with a line of text in a local font: the benchmark waits for the fill.
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body style=\"margin:0;height:100vh;background:#ff00ff;"
                              "font:16px sans-serif\">录音来源 Tamberlo</body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}
