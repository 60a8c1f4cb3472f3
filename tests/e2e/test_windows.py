"""Window frames and the end of the app on a real desktop: the main window
comes back where the user left it, a frameless window resizes by its edges
and maximises by a double click on its title bar, and the process is gone
soon after its last window closes."""

import time

import harness

# Closing the last window ends the process within this time.
EXIT_AFTER_LAST_CLOSE = 2.0
# The tab bar is 28 pixels high; its empty part moves the window.
BAR_Y = 14


def drag(x, from_xy, to_xy, steps=12):
    """Presses the left button at from_xy, moves in steps to to_xy, releases."""
    x.move_pointer(*from_xy)
    x.xdotool("mousedown", "1")
    fx, fy = from_xy
    tx, ty = to_xy
    for i in range(1, steps + 1):
        x.move_pointer(fx + (tx - fx) * i // steps, fy + (ty - fy) * i // steps)
        time.sleep(0.02)
    x.xdotool("mouseup", "1")


def near(a, b, tolerance=3):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class WindowFrames(harness.VelmoraTestCase):
    def wait_geometry(self, window, wanted, what, tolerance=3, timeout=harness.WAIT_TIMEOUT):
        return harness.wait_until(lambda: near(window.geometry(), wanted, tolerance) and window.geometry(),
                                  timeout, what=f"{what}: {wanted}, last {window.geometry()}")

    def wait_at_rest(self, window, what):
        """The window's frame once three reads in a row agree: the window
        manager has handled the last of the drag's motions."""
        return harness.wait_steady(window.geometry, what)

    def test_the_main_window_comes_back_where_the_user_left_it(self):
        proc = self.x.start_app()
        window = self.x.main_window
        x0, y0, w0, h0 = window.geometry()
        # Moved by dragging the empty part of its own title bar.
        drag(self.x, (x0 + w0 // 2, y0 + BAR_Y), (x0 + w0 // 2 - 170, y0 + BAR_Y + 95))
        # The window manager takes over once the pointer has moved a few
        # pixels, so the window lands about where it was dragged to.
        self.wait_geometry(window, (x0 - 170, y0 + 95, w0, h0), "the dragged window", tolerance=20)
        moved = self.wait_at_rest(window, "the dragged window at rest")
        window.close()
        self.assertExits(proc)

        again = self.x.start_app()
        window = self.x.main_window
        self.wait_geometry(window, moved, "the restarted window", tolerance=1)
        # The window manager has placed it by now; it stays where it was left.
        time.sleep(1.0)
        self.assertTrue(near(window.geometry(), moved, 1), f"{window.geometry()} != {moved}")
        window.close()
        self.assertExits(again)

    def test_a_frameless_window_resizes_by_its_edge_and_corner(self):
        self.x.start_app()
        window = self.x.main_window
        x0, y0, w0, h0 = window.geometry()
        # The right edge: the band is 5 pixels wide inside the window.
        drag(self.x, (x0 + w0 - 2, y0 + h0 // 2), (x0 + w0 + 118, y0 + h0 // 2))
        self.wait_geometry(window, (x0, y0, w0 + 120, h0), "the window widened by its right edge", tolerance=4)
        # The bottom-left corner: left edge moves, bottom grows.
        x1, y1, w1, h1 = window.geometry()
        drag(self.x, (x1 + 1, y1 + h1 - 2), (x1 - 59, y1 + h1 + 38))
        self.wait_geometry(window, (x1 - 60, y1, w1 + 60, h1 + 40), "the window grown by its corner", tolerance=4)


    def test_a_double_click_on_the_title_bar_maximises_and_restores(self):
        self.x.start_app()
        window = self.x.main_window
        normal = window.geometry()
        x0, y0, w0, _ = normal
        self.x.move_pointer(x0 + w0 // 2, y0 + BAR_Y)
        self.x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        harness.wait_until(lambda: window.geometry()[2] >= harness.SCREEN_WIDTH - 2, what="the maximised window")
        x1, y1, w1, _ = window.geometry()
        self.x.move_pointer(x1 + w1 // 2, y1 + BAR_Y)
        self.x.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        self.wait_geometry(window, normal, "the restored window")


class TheEnd(harness.VelmoraTestCase):
    def assertGoneSoon(self, proc, closed_at):
        rc = self.x.wait_exit(proc, harness.EXIT_TIMEOUT)
        self.assertEqual(rc, 0, f"velmora ended with {rc}:\n{self.x.app_log()[-3000:]}")
        elapsed = time.monotonic() - closed_at
        self.assertLess(elapsed, EXIT_AFTER_LAST_CLOSE, f"velmora ended {elapsed:.1f} s after its last window closed")

    def test_the_process_is_gone_soon_after_its_only_window_closes(self):
        proc = self.x.start_app()
        self.x.main_window.close()
        self.assertGoneSoon(proc, time.monotonic())

    def test_the_process_is_gone_soon_after_the_last_of_its_windows_closes(self):
        for kind in harness.Session.CONNECTION_KINDS:
            with self.subTest(kind=kind):
                proc = self.x.start_app()
                main = self.x.main_window
                peer_id, _ = self.x.demo_peer()
                self.x.connect_as(kind, peer_id)
                sub = harness.wait_until(
                    lambda: next((w for w in self.x.windows(pid=proc.pid) if w.id != main.id), None),
                    what=f"the {kind} window")
                main.close()
                harness.wait_until(lambda: main.id not in [w.id for w in self.x.windows(pid=proc.pid)],
                                   what="the main window to go")
                time.sleep(0.3)
                self.assertIsNone(proc.poll(), "a window is still open")
                sub.close()
                self.assertGoneSoon(proc, time.monotonic())


if __name__ == "__main__":
    harness.main()
