echo besidescript ran
