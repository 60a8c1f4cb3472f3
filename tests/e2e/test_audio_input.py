"""Settings › General lists this machine's capture devices as its sound
server reports them: a private sound server with one microphone and one
output offers "System Sound" and the microphone, and the choice is kept."""

import json
import os
import subprocess

import harness

GEAR = (891, 13)  # the tab bar's Settings button (full edition)
# The audio card's drop-down, below Service, the update row, Theme and
# Language, once the devices are read.
AUDIO_BOX = (490, 578)


class AudioInputSettings(harness.VelmoraTestCase):
    def setUp(self):
        super().setUp()
        self.start_sound_server()
        with open(os.path.join(self.x.home, "core-config.json"), "w") as f:
            json.dump({"edition": {"outgoing_only": False}}, f)

    def start_sound_server(self):
        """A sound server where the app looks for one: in the session's own
        runtime folder, with a null microphone and a null output."""
        env = self.x.base_env()
        env.pop("PULSE_SERVER", None)
        server = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
             "--load=module-native-protocol-unix auth-anonymous=1",
             "--load=module-null-source source_name=desk_mic description=Desk-Microphone",
             "--load=module-null-sink sink_name=speakers sink_properties=device.description=Speakers"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.terminate(), server.wait(5)))
        socket = os.path.join(self.x.runtime_dir, "pulse", "native")
        harness.wait_until(lambda: os.path.exists(socket), what="the sound server")

    def around(self, window):
        gx, gy = window.geometry()[:2]
        x, y = gx + AUDIO_BOX[0], gy + AUDIO_BOX[1]
        # The whole screen: the list opens in a window of its own.
        return (x - 260, y - 40, x + 280, y + 60)

    def open_list(self, window):
        """Clicks the drop-down once the page around it is at rest with the
        pointer on it (the page's last rows come in late and move it; the
        box's hover look changes it too) and waits for the open list at rest."""
        around = self.around(window)
        gx, gy = window.geometry()[:2]
        self.x.move_pointer(gx + AUDIO_BOX[0], gy + AUDIO_BOX[1])
        before = self.x.still_screenshot(around, what="the audio card at rest")
        window.click(*AUDIO_BOX)
        harness.wait_until(lambda: harness.images_differ(before, self.x.still_screenshot(around)) > 0.01,
                           what="the list to open")

    def choose(self, window, key):
        """Moves the list's highlight by a key, once the list has drawn the
        move, and takes the entry. A key that reached the list before it took
        keys is pressed again: the list has two entries, so a second press
        past the end leaves the highlight where the first one would have."""
        around = self.around(window)
        before = self.x.still_screenshot(around)
        harness.retry_until(lambda: self.x.key(key),
                            lambda: harness.images_differ(before, self.x.screenshot(around)) > 0.001,
                            what=f"the highlight to move on {key}")
        self.x.key("Return")

    def stored(self):
        return self.x.stored_option("options.json", "audio-input")

    def test_the_general_tab_offers_the_capture_devices_and_keeps_the_choice(self):
        self.x.start_app()
        window = self.x.main_window
        window.activate()
        window.click(*GEAR)
        # The card shows once the devices are read: a grey drop-down where the page was white.
        harness.wait_until(lambda: harness.near(window.screenshot().convert("RGB").getpixel(AUDIO_BOX), (239, 239, 239), 20),
                           what="the audio input card")
        self.assertIsNone(self.stored())
        self.open_list(window)
        self.x.save_screenshot("settings-audio-input-list")
        # "System Sound" (the output can be captured) is first and chosen;
        # the microphone follows.
        self.choose(window, "Down")
        harness.wait_until(lambda: self.stored() == "Desk-Microphone", what="the microphone stored")
        self.open_list(window)
        self.choose(window, "Up")
        harness.wait_until(lambda: self.stored() in ("", None), what="System Sound stored as the default")
        self.x.save_screenshot("settings-audio-input", window.screenshot())


if __name__ == "__main__":
    harness.main()
