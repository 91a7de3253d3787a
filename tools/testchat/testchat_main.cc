// A chat-like window for tests on a real X display: a conversation (one message a label, "me: "
// or "them: " in front in the file) above an entry named "Сообщение". Whenever the entry's text
// changes it is written to the entry file, so a test can read what was typed or pasted. On
// request a password entry named "Пароль" and a multi-line text view with a selection join it,
// and one of the fields takes the focus; "focused <field>" is printed whenever a field takes it.
// After SIGUSR1 the program prints "hanging" and stops answering anything (its main loop never
// runs again), as a hung application does.
//
//   testchat --conversation FILE --entry-file FILE [--title TEXT] [--entry-text TEXT]
//            [--password TEXT] [--notes TEXT] [--notes-selection START END]
//            [--focus entry|password|notes]
//
// Or, without a window, the user's clipboard content that a test expects back: plain text and a
// PNG image offered at once, as an image editor or a browser offers them; the program ends when
// another client takes the clipboard.
//
//   testchat --offer-clipboard TEXT PNG-FILE
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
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
  std::string entry_text;
  bool password = false;
  std::string password_text;
  bool notes = false;
  std::string notes_text;
  int selection_start = -1;
  int selection_end = -1;
  std::string focus = "entry";
};

gboolean hang(gpointer) {
  std::cout << "hanging" << std::endl;
  for (;;) pause();
  return G_SOURCE_REMOVE;
}

void name_widget(GtkWidget* widget, const char* name) { atk_object_set_name(gtk_widget_get_accessible(widget), name); }

// A line for each field that takes the keyboard focus (also when its window becomes active), so
// that a test waits until the chat is ready for a summon.
gboolean report_focus(GtkWidget*, GdkEvent*, gpointer name) {
  std::cout << "focused " << static_cast<const char*>(name) << std::endl;
  return FALSE;
}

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
label.header { font: bold 16px "DejaVu Sans"; padding: 6px 0 14px 0; color: #111111; }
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
    else if (name == "--entry-text") options.entry_text = argv[i + 1];
    else if (name == "--password") options.password = true, options.password_text = argv[i + 1];
    else if (name == "--notes") options.notes = true, options.notes_text = argv[i + 1];
    else if (name == "--focus") options.focus = argv[i + 1];
    else if (name == "--notes-selection" && i + 2 < argc) {
      options.selection_start = std::atoi(argv[i + 1]);
      options.selection_end = std::atoi(argv[i + 2]);
      ++i;
    }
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

  // The open conversation's name above it, as messengers show it.
  GtkWidget* header = gtk_label_new(options.title.c_str());
  gtk_label_set_xalign(GTK_LABEL(header), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "header");
  gtk_box_pack_start(GTK_BOX(column), header, FALSE, FALSE, 0);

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

  GtkWidget* notes = nullptr;
  if (options.notes) {
    notes = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(notes), GTK_WRAP_WORD_CHAR);
    gtk_widget_set_size_request(notes, -1, 90);
    name_widget(notes, "Заметки");
    g_signal_connect(notes, "focus-in-event", G_CALLBACK(report_focus), const_cast<char*>("notes"));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(notes));
    gtk_text_buffer_set_text(buffer, options.notes_text.c_str(), -1);
    if (options.selection_start >= 0) {
      GtkTextIter start;
      GtkTextIter end;
      gtk_text_buffer_get_iter_at_offset(buffer, &start, options.selection_start);
      gtk_text_buffer_get_iter_at_offset(buffer, &end, options.selection_end);
      gtk_text_buffer_select_range(buffer, &start, &end);
    }
    gtk_box_pack_start(GTK_BOX(column), notes, FALSE, FALSE, 0);
  }

  GtkWidget* password = nullptr;
  if (options.password) {
    password = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    gtk_entry_set_text(GTK_ENTRY(password), options.password_text.c_str());
    name_widget(password, "Пароль");
    g_signal_connect(password, "focus-in-event", G_CALLBACK(report_focus), const_cast<char*>("password"));
    gtk_box_pack_end(GTK_BOX(column), password, FALSE, FALSE, 0);
  }

  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "Сообщение");
  name_widget(entry, "Сообщение");
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(report_focus), const_cast<char*>("entry"));
  gtk_entry_set_text(GTK_ENTRY(entry), options.entry_text.c_str());
  gtk_box_pack_end(GTK_BOX(column), entry, FALSE, FALSE, 0);
  write_entry(options.entry_file, options.entry_text.c_str());
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), &options);

  g_unix_signal_add(SIGUSR1, hang, nullptr);
  gtk_widget_show_all(window);
  if (options.focus == "password" && password != nullptr) gtk_widget_grab_focus(password);
  else if (options.focus == "notes" && notes != nullptr) gtk_widget_grab_focus(notes);
  else gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
