// A chat-like window for tests on a real X display: a conversation (one message a line, "me: "
// or "them: " in front) above an entry. Whenever the entry's text changes it is written to the
// entry file, so a test can read what was typed or pasted.
//
//   testchat --conversation FILE --entry-file FILE [--title TEXT]
//
// Or, without a window, the user's clipboard content that a test expects back: plain text and a
// PNG image offered at once, as an image editor or a browser offers them; the program ends when
// another client takes the clipboard.
//
//   testchat --offer-clipboard TEXT PNG-FILE
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string conversation;
  std::string entry_file;
  std::string title = "Чат";
};

struct Offer {
  std::string text;
  std::string png;
};

void offer_target(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  const auto* offer = static_cast<const Offer*>(user);
  if (info == 1) {
    gtk_selection_data_set(data, gdk_atom_intern_static_string("image/png"), 8,
                           reinterpret_cast<const guchar*>(offer->png.data()), static_cast<gint>(offer->png.size()));
  } else {
    gtk_selection_data_set_text(data, offer->text.c_str(), -1);
  }
}

void offer_cleared(GtkClipboard*, gpointer) { gtk_main_quit(); }

int offer_clipboard(const std::string& text, const std::string& png_file) {
  std::ifstream in(png_file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  static Offer offer;
  offer = Offer{text, bytes.str()};
  if (offer.png.empty()) {
    std::cerr << "testchat: cannot read " << png_file << "\n";
    return 2;
  }
  GtkTargetEntry targets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                              {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0},
                              {const_cast<gchar*>("image/png"), 0, 1}};
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets, 3, offer_target, offer_cleared, &offer)) return 1;
  std::cout << "offering" << std::endl;
  gtk_main();
  return 0;
}

struct Message {
  bool mine = false;
  std::string text;
};

std::vector<Message> read_conversation(const std::string& path) {
  std::vector<Message> messages;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("me: ")) {
      messages.push_back({true, line.substr(4)});
    } else if (line.starts_with("them: ")) {
      messages.push_back({false, line.substr(6)});
    }
  }
  return messages;
}

// Written whole to a temporary file and renamed, so a reader never sees half a text.
void write_entry(const std::string& path, const char* text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::rename(temporary.c_str(), path.c_str());
}

void on_changed(GtkEditable* editable, gpointer data) {
  const auto* options = static_cast<const Options*>(data);
  write_entry(options->entry_file, gtk_entry_get_text(GTK_ENTRY(editable)));
}

const char* kStyle = R"(
window { background: #ffffff; }
box.chats { background: #f3f4f6; }
box.chats label { font: 14px "DejaVu Sans"; color: #333333; }
label.message { font: 15px "DejaVu Sans"; padding: 8px 12px; border-radius: 10px; color: #111111; }
label.them { background: #eeeeee; }
label.mine { background: #d6ecff; }
entry { font: 15px "DejaVu Sans"; }
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--offer-clipboard") {
    gtk_init(nullptr, nullptr);
    return offer_clipboard(argv[2], argv[3]);
  }
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--conversation") options.conversation = argv[i + 1];
    else if (name == "--entry-file") options.entry_file = argv[i + 1];
    else if (name == "--title") options.title = argv[i + 1];
  }
  if (options.conversation.empty() || options.entry_file.empty()) {
    std::cerr << "usage: testchat --conversation FILE --entry-file FILE [--title TEXT]\n";
    return 2;
  }
  gtk_init(&argc, &argv);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 520);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // A messenger's layout: the list of chats on the left, the open conversation to its right.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_container_add(GTK_CONTAINER(window), row);
  GtkWidget* chats = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_size_request(chats, 300, -1);
  gtk_container_set_border_width(GTK_CONTAINER(chats), 16);
  gtk_style_context_add_class(gtk_widget_get_style_context(chats), "chats");
  for (const char* name : {options.title.c_str(), "Работа", "Семья"}) {
    GtkWidget* label = gtk_label_new(name);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(chats), label, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(row), chats, FALSE, FALSE, 0);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(column), 16);
  gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);

  GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_vexpand(list, TRUE);
  for (const Message& message : read_conversation(options.conversation)) {
    GtkWidget* label = gtk_label_new(message.text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_halign(label, message.mine ? GTK_ALIGN_END : GTK_ALIGN_START);
    GtkStyleContext* style = gtk_widget_get_style_context(label);
    gtk_style_context_add_class(style, "message");
    gtk_style_context_add_class(style, message.mine ? "mine" : "them");
    gtk_box_pack_start(GTK_BOX(list), label, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(column), list, TRUE, TRUE, 0);

  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Сообщение");
  gtk_box_pack_end(GTK_BOX(column), entry, FALSE, FALSE, 0);
  write_entry(options.entry_file, "");
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), &options);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
