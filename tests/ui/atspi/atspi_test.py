#!/usr/bin/python3
"""Reads the running program through the AT-SPI bus only, as a screen reader does.

Starts an X server (Xvfb) and the program on a seeded home, inside the session
bus that dbus-run-session gives this script, then finds through AT-SPI: the
storage tree's server and newsgroup with its unread count, the header list's
rows and columns, and the text of the message shown, with its link; then
presses another row through AT-SPI and reads the message it shows.

Usage: dbus-run-session -- atspi_test.py PROGRAM SEED
Exit 0 when every check passed, 1 on a failed check, 77 when a tool is missing.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as e:
    skip("no AT-SPI bindings for Python (python3-pyatspi): %s" % e)

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


def wait_for(fn, seconds=20.0, step=0.2):
    """Calls fn until it returns something true, or the time is up (then None)."""
    until = time.monotonic() + seconds
    while True:
        try:
            value = fn()
        except gi.repository.GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > until:
            return None
        time.sleep(step)


def walk(node, depth=0, limit=12):
    """Every accessible under node, depth first; a table's cells are left out."""
    if node is None or depth > limit:
        return
    yield node
    try:
        role = node.get_role()
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    if role in (Atspi.Role.TABLE, Atspi.Role.TREE_TABLE) or count > 500:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1, limit)


def find(root, role, name=None):
    for n in walk(root):
        try:
            if n.get_role() == role and (name is None or n.get_name() == name):
                return n
        except gi.repository.GLib.Error:
            pass
    return None


def start_x():
    """An Xvfb on a display it picks itself; returns (process, display)."""
    read, write = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                         pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        x.kill()
        skip("Xvfb did not start")
    return x, ":" + number.decode().strip()


def program_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, seed = sys.argv[1], sys.argv[2]
    for tool in ("Xvfb",):
        if not shutil.which(tool):
            skip(tool + " is not installed (xvfb)")
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        skip("no session bus: run under dbus-run-session")

    home = tempfile.mkdtemp(prefix="vm-atspi-")
    x, display = start_x()
    app_proc = None
    try:
        if subprocess.run([seed, home]).returncode != 0:
            check(False, "the seeded home was made")
            return 1
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": home + "/.config",
            "XDG_DATA_HOME": home + "/.local/share",
            "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb",
            # The bridge starts without a screen reader having asked for it.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "LANGUAGE": "",
        })
        env.pop("QT_QPA_PLATFORMTHEME", None)
        app_proc = subprocess.Popen([program], env=env)
        Atspi.init()
        app = wait_for(lambda: program_app(app_proc.pid), 30)
        if not check(app is not None, "the program is on the AT-SPI bus"):
            return 1
        app.set_cache_mask(Atspi.Cache.NONE)

        # The storage tree: the server and the newsgroup with its unread count.
        tree = wait_for(lambda: find(app, Atspi.Role.TREE))
        check(tree is not None, "the storage tree is a tree")
        if tree is not None:
            def rows():
                out = {}
                for i in range(tree.get_child_count()):
                    c = tree.get_child_at_index(i)
                    out[c.get_name()] = (c.get_role(), c.get_description(), c.get_state_set())
                return out

            # Two unread, until the restored selection shows the first message.
            items = wait_for(lambda: (lambda r: r if "1 unread" in r.get("comp.lang.c", (0, ""))[1] else None)(rows()))
            items = items or rows()
            check("news.example.org" in items, "the server's row is named: %s" % sorted(items))
            group = items.get("comp.lang.c")
            if check(group is not None, "the newsgroup's row is named"):
                # Qt hands tree items to AT-SPI as table cells, as it does for its own trees.
                check(group[0] in (Atspi.Role.TREE_ITEM, Atspi.Role.TABLE_CELL),
                      "the newsgroup's row is a tree item: %s" % group[0])
                check(group[1] == "Newsgroup, 1 unread", "the newsgroup's row says 1 unread: %r" % group[1])
            server = items.get("news.example.org")
            if server is not None:
                check(server[2].contains(Atspi.StateType.EXPANDABLE) and server[2].contains(Atspi.StateType.EXPANDED),
                      "the server's row is expandable and expanded")

        # The header list: a table of the newsgroup's messages; the read one is
        # hidden (the default), the one shown stays though it became read.
        table = wait_for(lambda: find(app, Atspi.Role.TABLE))
        if check(table is not None, "the header list is a table"):
            t = table
            full = wait_for(lambda: Atspi.Table.get_n_rows(t) == 2)
            check(full is not None, "the table has 2 rows (%d)" % Atspi.Table.get_n_rows(t))
            columns = Atspi.Table.get_n_columns(t)
            names = [Atspi.Table.get_column_description(t, c) for c in range(columns)]
            check("Subject" in names and "Author" in names, "the columns are named: %s" % names)
            if "Subject" in names:
                col = names.index("Subject")
                cells = [Atspi.Table.get_accessible_at(t, r, col) for r in range(2)]
                subjects = [c.get_name() if c else None for c in cells]
                check(subjects == ["Pointers to arrays", "Signed overflow"],
                      "the first rows' subjects in date order: %s" % subjects)
                header = Atspi.Table.get_column_header(t, col)
                check(header is not None and header.get_name() == "Subject", "the column's header cell is named")
                descriptions = [c.get_description() if c else None for c in cells]
                check(descriptions == ["", "Unread"], "the unread row says so: %s" % descriptions)
            if "Date/Time" in names:
                header = Atspi.Table.get_column_header(t, names.index("Date/Time"))
                check(header is not None and "ascending" in header.get_description(),
                      "the sort column says how it sorts: %r" % (header.get_description() if header else None))
            check(Atspi.Table.is_row_selected(t, 0) and not Atspi.Table.is_row_selected(t, 1),
                  "the restored selection is the first row")
            if "Author" in names:
                author = Atspi.Table.get_accessible_at(t, 0, names.index("Author"))
                check(author is not None and author.get_name() == "Ann Example", "a cell of another column: %r" %
                      (author.get_name() if author else None))

        # The message view: the shown message's text and its link.
        def shown():
            for n in walk(app):
                try:
                    if n.get_name() != "Message text":
                        continue
                    body = Atspi.Text.get_text(n, 0, -1)
                    if "body of article 1" in body:
                        return n, body
                except gi.repository.GLib.Error:
                    pass
            return None

        def shown_any():
            for n in walk(app):
                try:
                    if n.get_name() == "Message text":
                        return n, Atspi.Text.get_text(n, 0, -1)
                except gi.repository.GLib.Error:
                    pass
            return None

        found = wait_for(shown)
        if check(found is not None, "the message text is read through the text interface"):
            node, body = found
            check("See https://example.org/1 for more." in body, "the whole body is there: %r" % body[-80:])
            links = [node.get_child_at_index(i) for i in range(node.get_child_count())]
            link_names = [(c.get_role(), c.get_name()) for c in links if c is not None]
            check((Atspi.Role.LINK, "https://example.org/1") in link_names, "the link is a link: %s" % link_names)

        # A row chosen through AT-SPI, as a screen reader's user does, shows its message.
        if table is not None and "Subject" in names:
            cell = Atspi.Table.get_accessible_at(table, 1, names.index("Subject"))
            actions = [Atspi.Action.get_action_name(cell, i) for i in range(Atspi.Action.get_n_actions(cell))]
            if check("press" in [a.lower() for a in actions], "a row's cell can be pressed: %s" % actions):
                Atspi.Action.do_action(cell, [a.lower() for a in actions].index("press"))
                third = wait_for(lambda: (lambda r: r if r and "body of article 3" in r[1] else None)(shown_any()))
                check(third is not None, "pressing the row shows its message")
                check(wait_for(lambda: Atspi.Table.is_row_selected(table, 1)) is not None, "the pressed row is selected")

        # The status line is read too.
        status = find(app, Atspi.Role.STATUS_BAR)
        check(status is not None and "Total messages: 3" in status.get_name(),
              "the status line is read: %r" % (status.get_name() if status else None))
    finally:
        if app_proc is not None:
            app_proc.send_signal(signal.SIGTERM)
            try:
                app_proc.wait(20)
            except subprocess.TimeoutExpired:
                app_proc.kill()
                app_proc.wait()
        x.terminate()
        x.wait()
        shutil.rmtree(home, ignore_errors=True)

    if failures:
        print("%d failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
