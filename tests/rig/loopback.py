"""Loopback addresses for tests whose peer must sit on a fixed port (the receiver's ports
are part of the protocol): each run draws its own address of 127.0.0.0/8, outside
127.0.0.0/16, so that two suites running at once never meet on one address and port."""
import random

_drawn = set()


def random_address():
    """A loopback address that this process has not handed out before."""
    while True:
        address = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
        if address not in _drawn:
            _drawn.add(address)
            return address
