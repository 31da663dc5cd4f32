"""The real program under a real window manager (openbox) on a virtual X screen of 1280 x 720, run by CTest
under xvfb-run. A window manager frames a window only some time after the window is shown, and its buttons
act before the program hears of them:

- a window whose script has not set its caption yet has a blank title (not "Unnamed Window");
- a 640 x 360 game with a fixed aspect ratio that the window manager resizes to 800 wide settles at a
  client area of 800 x 450 (the frame is not counted in the client area);
- a 1280 x 720 game does not fit the screen once it is framed: it is shrunk, 16:9, frame and all on screen;
- dragged by the top-left corner of its frame, a game with a fixed aspect ratio keeps its bottom-right
  corner and its aspect ratio;
- Alt+Enter, however fast it is typed, does not read on at a click wait;
- maximising and minimising from the window manager ask the script's "setonwindowbutton" handlers, and
  what they refuse is undone; the game's own minimise asks nobody;
- the window manager's close while "unison" waits for a save server that drips its answer ends the game at
  once, the exchange stopped and "s.result" saying so.

Exits with 77 (skipped) only when openbox or the X server cannot be started."""
import os
import subprocess
import time

from dripping_server import DrippingServer
from harness import START_SLOWDOWN, LoggedGame, check, finish, make_game, read_global_file, remove
from openbox_desktop import SCREEN, ini, settled, start_desktop, stop_desktop, wait_for

desktop, manager = start_desktop()
games = []
try:
    # Until its script sets a caption the window's title is blank, not a name that the window manager
    # makes up for a window without one; the caption then names it.
    folder = make_game({"system.ini": ini(640, 360),
                        "main.iet": "[debugprint data=ready]\n@\n[caption data=雨の駅]\n[debugprint data=named]\n"
                                    "[stop]\n"})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the game without a caption starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    if window and wait_for(lambda: desktop.frame(window), 10):
        shown = desktop.name(window, "_NET_WM_VISIBLE_NAME") or desktop.name(window)
        check(shown.strip() == "", f"before its caption the window's title is blank: {shown!r}")
        settled(desktop, window)
        desktop.focus(window)
        desktop.key("Return")
        check(game.said("named"), "the script sets its caption")
        named = wait_for(lambda: desktop.name(window) == "雨の駅" and
                         desktop.name(window, "_NET_WM_VISIBLE_NAME") in ("", "雨の駅"), 10)
        check(named,
              f"the caption names the window: {desktop.name(window)!r}, shown as "
              f"{desktop.name(window, '_NET_WM_VISIBLE_NAME')!r}")
    else:
        check(False, "openbox frames the window without a caption")
    game.end()

    # A window the window manager resizes keeps its aspect ratio in its client area, frame not counted.
    folder = make_game({"system.ini": ini(640, 360, "RESIZABLE=1\nFIXED_ASPECT_RATIO=1\n"),
                        "main.iet": "[debugprint data=ready]\n[stop]\n"})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the resizable game starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    check(window and wait_for(lambda: desktop.frame(window), 10), "openbox frames the game's window")
    if window:
        before = settled(desktop, window)
        check(before is not None and before[2:4] == (640, 360), f"the window starts at 640 x 360: {before}")
        desktop.resize(window, 800, 360)
        wait_for(lambda: (lambda g: g and g[2:4] == (800, 450))(desktop.geometry(window)), 10)
        after = settled(desktop, window)
        check(after is not None and after[2:4] == (800, 450),
              f"resized to 800 wide, the client area settles at 800 x 450: {after}, frame {desktop.frame(window)}")
    game.end()

    # Dragged by the top-left corner of its frame, up and to the left, a game with a fixed aspect ratio
    # grows with its bottom-right corner kept where it was, and its client area keeps 16:9.
    folder = make_game({"system.ini": ini(640, 360, "RESIZABLE=1\nFIXED_ASPECT_RATIO=1\n"),
                        "main.iet": "[debugprint data=ready]\n[stop]\n"})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the game dragged by its corner starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    if window and wait_for(lambda: desktop.frame(window), 10):
        for by in ((-100, -60), (-40, -120)):
            before = settled(desktop, window)
            corner = (before[0] + before[2], before[1] + before[3])

            def corrected():
                g = desktop.geometry(window)
                return (g and g[2] > before[2] and max(abs(g[0] + g[2] - corner[0]), abs(g[1] + g[3] - corner[1])) <= 1
                        and abs(g[2] * 9 - g[3] * 16) <= 16)

            desktop.drag_frame(window, "top-left", by)
            wait_for(corrected, 30)
            after = settled(desktop, window)
            moved = (after[0] + after[2] - corner[0], after[1] + after[3] - corner[1])
            check(after[2] > before[2] and max(abs(moved[0]), abs(moved[1])) <= 1,
                  f"dragged {by} by the top-left corner, the bottom-right corner stays: {before} -> {after}")
            check(abs(after[2] * 9 - after[3] * 16) <= 16, f"the dragged window keeps 16:9: {after}")
    else:
        check(False, "openbox frames the window dragged by its corner")
    game.end()

    # Alt+Enter typed fast (Alt held for a few frames, then Enter down and up and Alt up between two
    # frames) switches the screen mode and never reads on; Enter alone does. With both renderers.
    for args in ((), ("-fsr",)):
        folder = make_game({"system.ini": ini(640, 360),
                            "main.iet": "[debugprint data=ready]\nテスト[@]\n[debugprint data=read-on]\n[stop]\n"})
        games.append(folder)
        game = LoggedGame(folder, args)
        check(game.said("ready"), f"{args}: the game waiting for a click starts")
        window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
        if window and wait_for(lambda: desktop.frame(window), 10):
            settled(desktop, window)
            desktop.focus(window)
            alt, enter = desktop.keycode("Alt_L"), desktop.keycode("Return")
            for press in range(10):
                desktop.keys([(alt, True)])
                time.sleep(0.1)
                desktop.keys([(enter, True), (enter, False), (alt, False)])
                # Also the time the screen mode takes to change.
                if game.said("read-on", 0.2):
                    break
            check(not game.said("read-on", 0.5), f"{args}: Alt+Enter does not read on (press {press + 1})")
            settled(desktop, window)
            check(desktop.focus(window), f"{args}: the game's window takes the keyboard again "
                  f"({desktop.geometry(window)}, pressed {press + 1}, exit {game.process.poll()}, "
                  f"log {game.lines[-8:]!r})")
            desktop.key("Return")
            check(game.said("read-on"), f"{args}: Enter alone reads on")
        else:
            check(False, f"{args}: openbox frames the window of the game waiting for a click")
        game.end()

    # A game as large as the screen no longer fits once framed: it is shrunk to fit, frame and all.
    folder = make_game({"system.ini": ini(*SCREEN), "main.iet": "[debugprint data=ready]\n[stop]\n"})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the screen-sized game starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    frame = window and wait_for(lambda: desktop.frame(window), 10)
    if window and frame:
        wait_for(lambda: (lambda g: g and g[3] < SCREEN[1])(desktop.geometry(window)), 10)
        shown = settled(desktop, window)
        left, right, top, bottom = desktop.frame(window)
        x, y, width, height, _ = shown
        check(width < SCREEN[0] and height < SCREEN[1], f"the window is shrunk: {shown}, frame {frame}")
        check(height + top + bottom <= SCREEN[1] and width + left + right <= SCREEN[0],
              f"client and frame fit the screen: {shown}, frame {frame}")
        check(y - top >= 0 and y + height + bottom <= SCREEN[1] and x - left >= 0 and x + width + right <= SCREEN[0],
              f"the whole frame lies on the screen: {shown}, frame {frame}")
        check(abs(width * 9 - height * 16) <= 16, f"the shrunk window keeps 16:9: {shown}")
    else:
        check(False, "openbox frames the screen-sized window")
    game.end()

    # Maximise and minimise from the window manager ask the script; what it refuses is undone.
    script = ("[setonwindowbutton button=1 label=maximise]\n[setonwindowbutton button=2 label=minimise]\n"
              "[debugprint data=ready]\n[stop]\n"
              "*maximise\n[debugprint data=asked-maximise]\n[stop]\n"
              "*minimise\n[debugprint data=asked-minimise]\n[stop]\n")
    folder = make_game({"system.ini": ini(640, 360, "RESIZABLE=1\n"), "main.iet": script})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the game with window-button handlers starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    if window and wait_for(lambda: desktop.frame(window), 10):
        settled(desktop, window)
        maximised = {desktop.atom("_NET_WM_STATE_MAXIMIZED_VERT"), desktop.atom("_NET_WM_STATE_MAXIMIZED_HORZ")}
        desktop.maximise(window)
        check(game.said("asked-maximise"), "maximising from the window manager runs the button 1 handler")
        wait_for(lambda: (lambda g: g and g[2:4] == (640, 360) and not (desktop.states(window) & maximised))(
            desktop.geometry(window)), 10)
        after = settled(desktop, window)
        check(after is not None and after[2:4] == (640, 360) and not (desktop.states(window) & maximised),
              f"the refused maximise is undone: {after}, states {desktop.states(window)}")
        desktop.minimise(window)
        check(game.said("asked-minimise"), "minimising from the window manager runs the button 2 handler")
        after = wait_for(lambda: (lambda g: g if g and g[4] else None)(desktop.geometry(window)), 10)
        check(after is not None and desktop.atom("_NET_WM_STATE_HIDDEN") not in desktop.states(window),
              f"the refused minimise is undone: {after}, states {desktop.states(window)}")
    else:
        check(False, "openbox frames the window of the game with handlers")
    game.end()

    # The game's own minimise ("exec command=minimize") is no button press: it is not asked nor undone.
    script = ("[setonwindowbutton button=2 label=minimise]\n[debugprint data=ready]\n[wait time=1500]\n"
              "[exec command=minimize]\n[debugprint data=minimised]\n[stop]\n"
              "*minimise\n[debugprint data=asked-minimise]\n[stop]\n")
    folder = make_game({"system.ini": ini(640, 360), "main.iet": script})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the self-minimising game starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    if window and game.said("minimised", 20):
        hidden = desktop.atom("_NET_WM_STATE_HIDDEN")
        check(wait_for(lambda: hidden in desktop.states(window), 10), "the game's own minimise minimises")
        time.sleep(1.0 * START_SLOWDOWN)
        check(not game.said("asked-minimise", 0.2) and hidden in desktop.states(window),
              f"the game's own minimise stays, without asking its handler: {desktop.states(window)}")
    else:
        check(False, "the self-minimising game minimises itself")
    game.end()

    # The window manager's close while the script waits for a save server that drips its answer, a byte every
    # half second: the frames go on meanwhile, so the close is seen at once and the game ends, the exchange
    # stopped where it is. The autosave keeps the script on the tag, so the game continued from it exchanges
    # again: the stop is only logged, and "s.result" (saved with the system variables) stays as the script left
    # it.
    server = DrippingServer()
    folder = make_game({"system.ini": ini(320, 240, "SAVEPATH=save\n"),
                        "main.iet": "[autosave allow=1]\n[debugprint data=syncing]\n"
                                    f"[unison file=slot.dat server=\"http://127.0.0.1:{server.port}/save\" "
                                    "appname=a id=b pass=c]\n[debugprint data=synced]\n[stop]\n"})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("syncing") and server.requested.wait(30 * START_SLOWDOWN), "the exchange begins")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    if window and wait_for(lambda: desktop.frame(window), 10):
        time.sleep(1.0 * START_SLOWDOWN)
        asked = time.monotonic()
        # As the close button of the frame does: a _NET_CLOSE_WINDOW of a direct user action (source 2).
        desktop.request(window, "_NET_CLOSE_WINDOW", 0, 2)
        try:
            code = game.process.wait(timeout=10 * START_SLOWDOWN)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - asked
        print(f"the close during the exchange ended the game {took:.2f} s after the request")
        check(code == 0 and took < 5 * START_SLOWDOWN,
              f"the window manager's close ends the game during the exchange (exit {code}, {took:.2f} s)")
        system = read_global_file(os.path.join(folder, "save", "system.dat"))
        result = system[1].get("s.result") if system else None
        check(result is None, f"s.result, saved at the end, stays as the script left it: {result!r}")
        check(os.path.exists(os.path.join(folder, "save", "autosave.dat")), "the autosave is written")
        check(not game.said("synced", 0), "the script did not go past the tag")
    else:
        check(False, "openbox frames the window of the syncing game")
    game.end()
    server.close()
finally:
    stop_desktop(desktop, manager)
    for folder in games:
        remove(folder)
finish()
