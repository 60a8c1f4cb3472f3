"""The app starts on a real desktop and ends when its window is closed."""

import harness


class StartAndClose(harness.VelmoraTestCase):
    def test_main_window_appears_and_wm_close_ends_the_process(self):
        proc = self.x.start_app()
        window = self.x.main_window
        self.assertTrue(window.title(), "the main window has a title")
        _, _, width, height = window.geometry()
        self.assertGreater(width, 200)
        self.assertGreater(height, 200)
        # The demo peer is written on the first start, for the tests that connect.
        peer_id, _ = self.x.demo_peer()
        self.assertTrue(peer_id)

        window.close()
        self.assertExits(proc)


if __name__ == "__main__":
    harness.main()
