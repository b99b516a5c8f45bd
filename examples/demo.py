"""The main job on the bundled example project: run from the project's root."""

import json

import ostrel_utils

outline = json.loads(ostrel_utils.get_file_outline("shop/cart.py"))
print(json.dumps(outline, indent=2))
