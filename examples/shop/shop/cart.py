"""A tiny shopping cart, the example project of the demo."""

from dataclasses import dataclass, field
from typing import List, Optional


@dataclass
class Item:
    """One line of the cart."""

    name: str
    price: int
    quantity: int = 1


class Cart:
    """A cart of items with an optional discount code."""

    def __init__(self, owner: str):
        self.owner = owner
        self.items: List[Item] = []
        self.discount: Optional[str] = None

    def add(self, item: Item) -> None:
        """Adds an item, merging quantities of equal names."""
        for existing in self.items:
            if existing.name == item.name:
                existing.quantity += item.quantity
                return
        self.items.append(item)

    def total(self) -> int:
        """Total price in cents, after the discount."""
        amount = sum(i.price * i.quantity for i in self.items)
        if self.discount == "HALF":
            amount //= 2
        elif self.discount is not None:
            raise ValueError(f"unknown discount {self.discount}")
        return amount


def checkout(cart: Cart) -> int:
    if not cart.items:
        raise ValueError("empty cart")
    return cart.total()
