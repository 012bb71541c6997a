#!/usr/bin/env python3
"""A small GTK 3 app the accessibility tests read through the bus: a menu bar
(File: New, a checked Word Wrap, a disabled Print, Quit; Edit: Copy), a text
entry, a password entry and a button, and a second small window. It writes
one line per activation or change to the record file given as its argument:
"activate <label>", "entry <text>", "password <length>" (never the text),
"focus password",
"button", then "at <widget> x y width height" (root pixels) for the entry,
the password entry, the button and the tools window's button, and "ready" once its
windows are shown."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

record = open(sys.argv[1], "a", buffering=1)


def note(line):
    record.write(line + "\n")


def item(menu, label, accel=None, group=None, sensitive=True, check=None):
    if check is None:
        entry = Gtk.MenuItem(label=label)
    else:
        entry = Gtk.CheckMenuItem(label=label)
        entry.set_active(check)
    entry.set_sensitive(sensitive)
    if accel:
        key, mods = Gtk.accelerator_parse(accel)
        entry.add_accelerator("activate", group, key, mods, Gtk.AccelFlags.VISIBLE)
    entry.connect("activate", lambda _: note("activate " + label))
    menu.append(entry)


window = Gtk.Window(title="Orvane accessible")
window.set_default_size(500, 300)
window.move(100, 100)
window.connect("destroy", Gtk.main_quit)
accel = Gtk.AccelGroup()
window.add_accel_group(accel)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
bar = Gtk.MenuBar()
for title, entries in (
    ("File", [("New", "<Control>n", True, None), ("Word Wrap", None, True, True),
              ("Print", None, False, None), None, ("Quit", "<Control>q", True, None)]),
    ("Edit", [("Copy", "<Shift><Control>c", True, None)]),
):
    top = Gtk.MenuItem(label=title)
    menu = Gtk.Menu()
    for entry in entries:
        if entry is None:
            menu.append(Gtk.SeparatorMenuItem())
        else:
            item(menu, entry[0], entry[1], accel, entry[2], entry[3])
    top.set_submenu(menu)
    bar.append(top)
box.pack_start(bar, False, False, 0)
text = Gtk.Entry()
text.set_text(sys.argv[2] if len(sys.argv) > 2 else "hello")
text.set_placeholder_text("Name")
text.connect("changed", lambda e: note("entry " + e.get_text()))
box.pack_start(text, False, False, 0)
secret = Gtk.Entry()
secret.set_visibility(False)
secret.set_text("hunter2-secret")
secret.connect("changed", lambda e: note("password %d" % len(e.get_text())))
secret.connect("focus-in-event", lambda *_: note("focus password") and False)
box.pack_start(secret, False, False, 0)
button = Gtk.Button(label="Send")
button.connect("clicked", lambda _: note("button"))
box.pack_start(button, False, False, 0)
window.add(box)
window.show_all()

other = Gtk.Window(title="Orvane accessible tools")
other.set_default_size(300, 200)
other.move(900, 500)
other.add(Gtk.Button(label="Tool"))
other.show_all()
window.present()


def report():
    for label, widget in (("entry", text), ("password", secret), ("send", button), ("tool", other.get_child())):
        top = widget.get_toplevel()
        x, y = widget.translate_coordinates(top, 0, 0)
        _, left, upper = top.get_window().get_origin()
        size = widget.get_allocation()
        note("at %s %d %d %d %d" % (label, left + x, upper + y, size.width, size.height))
    note("ready")
    return False


GLib.timeout_add(300, report)
Gtk.main()
