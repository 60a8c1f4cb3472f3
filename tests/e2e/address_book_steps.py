"""Steps the address-book roads share: where the book's tab, side panel and
cards are, the colours the tags are drawn in, finding a colour on the cards,
and opening a card's "Edit Tag" dialog from its menu."""

import harness

TAB_Y = 184
AB_TAB_X = 46 + 35 * 3  # the fourth tab: the address book
CARDS_TOP = TAB_Y + 20
# The book's side panel (200 wide, from x 32), with its own tag chips, ends
# here; the cards start right of it.
SIDE_RIGHT = 240
# Colours no other part of the page draws: the card's tag dot and the chip's dot find them.
HOME = (0xFF, 0x00, 0xFF)
WORK = (0x00, 0xCC, 0xCC)
RED = (0xFF, 0x00, 0x00)


def argb(rgb):
    """A tag colour as the account server stores it."""
    return (0xFF << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]


class AddressBookSteps:
    """For a test case whose `x` is its harness.Session."""

    def count(self, colour):
        """How many pixels of a colour show right of the side panel, below the tabs."""
        image = self.x.main_window.screenshot()
        px = image.load()
        width, height = image.size
        return sum(1 for y in range(CARDS_TOP, height) for x in range(SIDE_RIGHT, width) if harness.near(px[x, y], colour))

    def on_cards(self, colour, least=6):
        """Where a colour shows right of the side panel, where the cards and the dialog are."""
        image = self.x.main_window.screenshot()
        found = harness.centre_of(image.crop((SIDE_RIGHT, 0, image.size[0], image.size[1])), colour, top=CARDS_TOP,
                                  least=least)
        return (found[0] + SIDE_RIGHT, found[1]) if found else None

    def open_book(self):
        """Opens the address book's tab; the place of the card's Work dot."""
        self.x.main_window.click(AB_TAB_X, TAB_Y)
        return harness.wait_until(lambda: self.on_cards(WORK), what="the peer's card with its Work dot")

    def open_edit_tag(self, dot):
        """Opens "Edit Tag" from the menu of the card whose dot is there; the place of the dialog's Home chip."""
        # "Edit Tag" is the row above "Edit note", which a divider parts from
        # the red "Delete" (rows of 38, a divider of 7).
        self.x.main_window.click(dot[0], dot[1], button=3)
        delete = harness.wait_until(lambda: self.on_cards(RED, least=20), what="the menu's red Delete entry")
        self.x.main_window.click(delete[0], delete[1] - 7 - 2 * 38)
        return harness.wait_until(lambda: self.on_cards(HOME, least=20), what="the dialog's Home chip")

    def choose_home_and_save(self, home):
        """Clicks the dialog's Home chip, waits for it to fill, and saves with Enter."""
        filled = self.count(HOME)
        self.x.main_window.click(*home)
        harness.wait_until(lambda: self.count(HOME) > filled + 150, what="the Home chip to fill")
        self.x.key("Return")
