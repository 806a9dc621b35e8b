"""Constants of the fairness batch jobs."""

# The kinds of model that predicts a protected attribute from the other
# features: a classifier for a text or boolean attribute, a regression otherwise.
CLASSIFICATION_MODEL_TYPE = "classification"
REGRESSION_MODEL_TYPE = "regression"
