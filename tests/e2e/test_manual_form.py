"""In the portal's manual mode the remote-ID field and its connect button
share one line when there is room, as the portal's compact form lays them
out; typing an ID and pressing the button connects."""

import harness

CONNECT_BLUE = (0x00, 0x71, 0xFF)


def button_of(image, colour, tolerance=30):
    """The box of the rows where the colour runs wider than 60 pixels (the
    filled button, not the blue text and icons), or None."""
    px = image.load()
    width, height = image.size
    rows = []
    for y in range(0, min(height, 240)):
        xs = [x for x in range(width) if harness.near(px[x, y], colour, tolerance)]
        if len(xs) > 60:
            rows.append((y, min(xs), max(xs)))
    if not rows:
        return None
    return min(r[1] for r in rows), rows[0][0], max(r[2] for r in rows), rows[-1][0]


class ManualForm(harness.VelmoraTestCase):
    def test_the_id_field_and_connect_share_a_line_and_connect(self):
        self.x.start_app()
        window = self.x.main_window
        button = harness.wait_until(lambda: button_of(window.screenshot().convert("RGB"), CONNECT_BLUE),
                                    what="the connect button")
        shot = window.screenshot().convert("RGB")
        self.x.save_screenshot("manual-form", shot)
        middle = (button[1] + button[3]) // 2
        # Left of the button on its line: the field's light fill, wide.
        field = [x for x in range(0, button[0]) if max(shot.getpixel((x, middle))) < 250]
        self.assertGreater(len(field), 250, "the ID field beside the connect button")
        self.assertLess(max(field), button[0])
        peer_id, password = self.x.demo_peer()
        window.click(min(field) + 40, middle)
        self.x.type_text(peer_id)
        window.click((button[0] + button[2]) // 2, middle)
        self.x.wait_remote_window(peer_id)


if __name__ == "__main__":
    harness.main()
