"""The main job on the bundled example project: run from the project's root.

Prints the context of Cart.total, one line per analyzer (long values cut short).
"""

import json

import ostrel_utils

context = json.loads(ostrel_utils.get_context("shop/cart.py", "total", "Cart"))
for name, value in context.items():
    text = json.dumps(value)
    print(f"{name:20} {text if len(text) <= 100 else text[:97] + '...'}")
