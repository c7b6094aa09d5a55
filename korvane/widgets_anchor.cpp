// Keeps the widgets library non-empty while its folders fill.
