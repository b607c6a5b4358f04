#!/usr/bin/env python3
"""The preview grid of preview_bench, written plainly in Python: the same market, the same
settings and the same arithmetic, with amounts cut and prices rounded through the decimal module
exactly as the adapter's rounding rules say. preview_bench runs it as its yardstick.

Usage: preview_twin.py ROWS ITERATIONS

Prints one line: the mean time of one grid in nanoseconds (time.perf_counter_ns over ITERATIONS
grids after a warm-up), the number of rows, and the last row's price, amount, cost, profit and
profit price in their shortest round-trip texts, so that the caller can check that both sides
computed the same grid.
"""

import math
import sys
import time
from decimal import ROUND_HALF_EVEN, Decimal

# The benchmark's market as the adapter holds it: Binance BTC/USDT on the simulator, prices on
# 0.01, amounts on 0.00001 (tick-size precision mode).
MARKET = {
    "symbol": "BTC/USDT",
    "precision": {"amount": 0.00001, "price": 0.01},
    "limits": {
        "amount": {"min": 0.00001, "max": 9000.0},
        "price": {"min": 0.01, "max": 1000000.0},
        "cost": {"min": 5.0, "max": 9000000.0},
    },
}
START_PRICE = 1000.0
TEN_PLACES = Decimal("1e-10")


def settings_for(rows):
    """Slowly growing rows on small steps, sized so that about `rows` of them fit the limit."""
    martingale = 0.1
    growth = 1 + martingale / 100
    weights = (growth**rows - 1) / (growth - 1)
    return {
        "first_step": 0.01,
        "order_step": 0.01,
        "step_plus": 0.0,
        "martingale": martingale,
        "order_size": 100.0 / (weights + 0.5),
        "profit": 1.0,
        "balance_limit": 1000000.0,
    }


def price_to_precision(market, price):
    """Raised to the price step: the floored remainder in floats, then ten decimal places."""
    step = market["precision"]["price"]
    if step is None or step == 0:
        return price
    m = math.fmod(price, step)
    if m != 0 and (m < 0) != (step < 0):
        m += step
    if m == 0:
        return price
    exact = Decimal(price - m + step)
    return float(exact.quantize(TEN_PLACES, rounding=ROUND_HALF_EVEN))


def amount_to_precision(market, amount):
    """Cut toward zero to whole amount steps, on the shortest decimal texts of both."""
    step = market["precision"]["amount"]
    if step is None:
        return amount
    value = Decimal(repr(amount))
    tick = Decimal(repr(step))
    return float((value // tick) * tick)


def limit(market, kind, bound):
    value = market["limits"][kind][bound]
    return 0.0 if value is None else value


def has_limit(market, kind, bound):
    return market["limits"][kind][bound] is not None


class Row:
    def __init__(self):
        self.step = 0
        self.price = 0.0
        self.amount = 0.0
        self.cost = 0.0
        self.sum_cost = 0.0
        self.profit = 0.0
        self.profit_price = 0.0


class Grid:
    def __init__(self, settings):
        self.first_step = settings["first_step"]
        self.order_step = settings["order_step"]
        self.step_plus = settings["step_plus"]
        self.martingale = settings["martingale"]
        self.order_size = settings["order_size"]
        self.profit = settings["profit"]
        self.balance_limit = settings["balance_limit"]
        self.start_price = START_PRICE
        self.total_cost = 0.0
        self.total_amount = 0.0
        self.rows = []


def next_price(market, grid, price, step):
    if step == 1:
        p1 = price - price * grid.first_step / 100
    else:
        p1 = price - price * (grid.order_step + grid.step_plus * (step - 1)) / 100
    return price_to_precision(market, p1)


def next_amount(market, grid, amount, step):
    if step == 1:
        return amount
    return amount_to_precision(market, amount + amount * grid.martingale / 100)


def first_amount(market, grid, price, min_cost, max_cost):
    limit_value = grid.balance_limit
    c = limit_value * grid.order_size / 100
    if max_cost == 0 or max_cost > c:
        if c < min_cost and not (
            limit_value > 0 and price > 0 and math.isfinite(grid.order_size)
        ):
            return 0.0
        # Raise the size a tenth of a point at a time, up to one raise past 100 %.
        k = 0
        full = 0
        while c < min_cost:
            if full == 2:
                return 0.0
            k += 1
            size = grid.order_size + k / 10
            if size >= 100:
                full += 1
            c = price * amount_to_precision(market, limit_value * size / 100 / price)
    else:
        c = max_cost
    return amount_to_precision(market, c / price)


def next_row(market, grid, previous):
    row = Row()
    row.step = previous.step + 1
    price = next_price(market, grid, previous.price, row.step)
    if price == 0:
        return None
    if has_limit(market, "price", "min"):
        min_price = limit(market, "price", "min")
        if price < min_price:
            if previous.price == min_price:
                return None
            price = min_price
    max_price = limit(market, "price", "max")
    if max_price > 0 and price > max_price:
        if previous.price == max_price:
            return None
        price = max_price
    row.price = price
    min_cost = limit(market, "cost", "min")
    max_cost = limit(market, "cost", "max")
    if row.step == 1:
        amount = first_amount(market, grid, price, min_cost, max_cost)
    else:
        amount = next_amount(market, grid, previous.amount, row.step)
    if amount == 0:
        return None
    if has_limit(market, "amount", "min") and amount < limit(market, "amount", "min"):
        amount = limit(market, "amount", "min")
    max_amount = limit(market, "amount", "max")
    if max_amount > 0 and amount > max_amount:
        amount = max_amount
    row.amount = amount
    row.cost = price * amount
    row.sum_cost = previous.sum_cost + row.cost
    if row.cost < min_cost or (max_cost > 0 and row.cost > max_cost):
        return None
    if not grid.balance_limit - (grid.total_cost + row.cost) > 0:
        return None
    grid.total_cost += row.cost
    grid.total_amount += row.amount
    return row


def recalculate_profit(market, grid):
    grid.total_cost = 0.0
    grid.total_amount = 0.0
    for row in grid.rows:
        grid.total_cost += row.cost
        grid.total_amount += row.amount
        row.profit = grid.total_cost * grid.profit / 100
        row.profit_price = price_to_precision(
            market, (grid.total_cost + row.profit) / grid.total_amount
        )


def preview(market, settings):
    grid = Grid(settings)
    if has_limit(market, "cost", "min") and grid.balance_limit < limit(market, "cost", "min"):
        return grid
    previous = Row()
    previous.price = grid.start_price
    rows = []
    while True:
        row = next_row(market, grid, previous)
        if row is None:
            break
        rows.append(row)
        previous = row
    if len(rows) < 2:
        return grid
    grid.rows = rows
    recalculate_profit(market, grid)
    return grid


def main():
    rows = int(sys.argv[1])
    iterations = max(1, int(sys.argv[2]))
    settings = settings_for(rows)
    for _ in range(max(1, iterations // 10)):
        grid = preview(MARKET, settings)
    start = time.perf_counter_ns()
    for _ in range(iterations):
        grid = preview(MARKET, settings)
    spent = time.perf_counter_ns() - start
    last = grid.rows[-1] if grid.rows else Row()
    figures = " ".join(
        repr(v) for v in (last.price, last.amount, last.cost, last.profit, last.profit_price)
    )
    print(f"{spent // iterations} {len(grid.rows)} {figures}")


if __name__ == "__main__":
    main()
