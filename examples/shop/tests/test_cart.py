from shop.cart import Cart, Item


def test_total():
    cart = Cart("ada")
    cart.add(Item("pen", 150, 2))
    assert cart.total() == 300
