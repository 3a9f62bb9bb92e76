var RuntimeVersion = "2023.1.0"
